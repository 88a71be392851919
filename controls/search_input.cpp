/*
 * Builds a search field from a magnifier, a frameless line edit and a clear button in one row,
 * over a rounded box it paints itself. The line edit holds the text: typing, setText() and the
 * clear button change it there, and its change signal both shows or hides the button and is passed
 * on. Focus lives in the line edit too, so an event filter on it keeps m_focused, from which
 * paintEvent() picks the outline. Palette and language changes rerun the two helpers that the
 * constructor ends with.
 */
#include "search_input.h"

#include "appearance.h"
#include "services/localization.h"
#include "symbol_view.h"
#include "typography.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace nerio {

namespace {

constexpr int fieldHeight = 42;
constexpr qreal cornerRadius = 12;
constexpr qreal glyphSize = 15;

} // namespace

SearchInput::SearchInput(QString placeholder, QWidget* parent)
    : QWidget(parent)
    , m_placeholder(std::move(placeholder))
    , m_magnifier(new SymbolView(QStringLiteral("magnifyingglass"), glyphSize, this))
    , m_edit(new QLineEdit(this))
    , m_clear(new SymbolButton(QStringLiteral("xmark.circle.fill"), glyphSize, this)) {
    setFixedHeight(fieldHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusProxy(m_edit);

    m_edit->setFrame(false);
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_edit->setFont(styleFont(TextStyle::Body));
    m_edit->installEventFilter(this);

    // Clicking the button leaves the focus in the line edit, so typing can go on after clearing.
    m_clear->setFocusPolicy(Qt::NoFocus);
    m_clear->setCursor(Qt::ArrowCursor);
    // The edit starts empty and signals only changes, so the button has to be hidden by hand here.
    m_clear->hide();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(10);
    row->addWidget(m_magnifier, 0, Qt::AlignVCenter);
    row->addWidget(m_edit, 1, Qt::AlignVCenter);
    row->addWidget(m_clear, 0, Qt::AlignVCenter);

    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_clear->setVisible(!text.isEmpty());
        emit textChanged(text);
    });
    connect(m_edit, &QLineEdit::returnPressed, this, &SearchInput::submitted);
    // clear() signals the change before it returns, so listeners get textChanged() with the empty
    // text first and submitted() second.
    connect(m_clear, &QAbstractButton::clicked, this, [this] {
        m_edit->clear();
        emit submitted();
    });

    applyTexts();
    applyColors();
}

QString SearchInput::text() const {
    return m_edit->text();
}

// QLineEdit::setText() moves the cursor to the end and drops the undo history even for equal text,
// so a value written back unchanged is skipped.
void SearchInput::setText(const QString& text) {
    if (text != m_edit->text())
        m_edit->setText(text);
}

QSize SearchInput::sizeHint() const {
    return QSize(QWidget::sizeHint().width(), fieldHeight);
}

QSize SearchInput::minimumSizeHint() const {
    return QSize(QWidget::minimumSizeHint().width(), fieldHeight);
}

// m_placeholder stays the untranslated key, so this can run again after each language change.
void SearchInput::applyTexts() {
    const QString placeholder = localized(m_placeholder);
    m_edit->setPlaceholderText(placeholder);
    m_edit->setAccessibleName(placeholder);
    m_clear->setAccessibleName(localized(u"Clear search"));
}

void SearchInput::applyColors() {
    const QColor secondary = secondaryForeground(palette());
    m_magnifier->setColor(secondary);
    m_clear->setColor(secondary);
    // The field sits on the control's own tint, so it paints no base of its own, and its
    // placeholder is made to read on that tint.
    QPalette fieldPalette = m_edit->palette();
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    const QColor tint = fillColor();
    // The ink starts from the control's own palette, not from fieldPalette, which still holds the
    // result of the previous run. The tint is translucent, so the ink is matched to it over both
    // the window and the base colour.
    fieldPalette.setColor(
        QPalette::PlaceholderText,
        readableInk(palette().color(QPalette::PlaceholderText),
                    {compositedOver(tint, palette().color(QPalette::Active, QPalette::Window)),
                     compositedOver(tint, palette().color(QPalette::Active, QPalette::Base))}));
    m_edit->setPalette(fieldPalette);
}

void SearchInput::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        applyColors();
    else if (event->type() == QEvent::LanguageChange)
        applyTexts();
    QWidget::changeEvent(event);
}

bool SearchInput::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        const bool focused = event->type() == QEvent::FocusIn;
        // A context menu takes focus only for a moment; the field keeps its outline meanwhile.
        const bool toPopup = static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason;
        // When a popup takes the focus, m_focused stays true, and the FocusIn that follows its
        // closing finds nothing to change.
        if (focused != m_focused && (focused || !toPopup)) {
            m_focused = focused;
            update();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Shared by paintEvent() and applyColors(), so the placeholder is matched to the very tint that is
// drawn.
QColor SearchInput::fillColor() const {
    QColor fill = primaryForeground(palette());
    fill.setAlphaF(0.055f);
    return fill;
}

void SearchInput::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is centred on the shape's edge, like a stroke over the background.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, cornerRadius, cornerRadius);

    painter.fillPath(shape, fillColor());

    QColor outline = primaryForeground(palette());
    outline.setAlphaF(0.08f);
    if (m_focused)
        outline = systemBlue(colorSchemeOf(palette()));
    painter.setPen(QPen(outline, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawPath(shape);
}

} // namespace nerio
