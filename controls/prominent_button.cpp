/*
 * Draws an accent-filled button whose text and busy spinner are child widgets centred in a row,
 * while the button paints only the fill and focus ring behind them. The spinner's hidden flag is
 * the busy state itself, with no separate field. Colours for the children are pushed again on each
 * palette change; the fill is read at every paint.
 */
#include "prominent_button.h"

#include "appearance.h"
#include "focus_ring.h"
#include "spinner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace nerio {

namespace {

constexpr int buttonHeight = 36;
constexpr qreal radius = 8;

} // namespace

ProminentButton::ProminentButton(QWidget* parent)
    : QAbstractButton(parent)
    , m_spinner(new Spinner(14, this))
    , m_label(new QLabel(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    m_label->setTextFormat(Qt::PlainText);
    // Presses on the text fall through to the button underneath.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = m_label->font();
    font.setWeight(QFont::DemiBold);
    m_label->setFont(font);
    // The role a label on a button takes by itself; it is set, to be sure which one it is.
    m_label->setForegroundRole(QPalette::ButtonText);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->addStretch(1);
    row->addWidget(m_spinner);
    row->addWidget(m_label);
    row->addStretch(1);
    m_spinner->hide();
    applyColors();
}

void ProminentButton::setLabel(const QString& text) {
    m_label->setText(text);
    // The button's own text stays empty because the label holds it, so assistive tools need the
    // name set here.
    setAccessibleName(text);
}

QString ProminentButton::label() const {
    return m_label->text();
}

void ProminentButton::setBusy(bool busy) {
    m_spinner->setVisible(busy);
}

bool ProminentButton::isBusy() const {
    // Asks for the explicit hidden flag, so a busy button in a window not yet shown still counts
    // as busy.
    return !m_spinner->isHidden();
}

QSize ProminentButton::sizeHint() const {
    // The spinner counts even while hidden, so going busy leaves the hint unchanged: a label 100
    // wide and a spinner 14 wide give 162 by 36.
    return {m_label->sizeHint().width() + m_spinner->width() + 48, buttonHeight};
}

void ProminentButton::applyColors() {
    // White on the accent, enabled or not: the fill alone shows a disabled button.
    const QColor text(Qt::white);
    QPalette labelPalette = m_label->palette();
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        labelPalette.setColor(group, QPalette::ButtonText, text);
    m_label->setPalette(labelPalette);
    m_spinner->setColor(text);
}

void ProminentButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        applyColors();
    QAbstractButton::changeEvent(event);
}

void ProminentButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = accentColor();
    if (!isEnabled())
        fill.setAlphaF(0.45f);
    else if (isDown())
        fill = fill.darker(120);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    if (showsFocusRing(*this)) {
        painter.setPen(QPen(fill.lighter(150), 2));
        painter.setBrush(Qt::NoBrush);
        // A pen 2 wide straddles its path, so insetting by 1 keeps the ring inside the edge, and
        // radius 7 follows the outer 8.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
}

} // namespace nerio
