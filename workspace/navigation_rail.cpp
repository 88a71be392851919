/*
 * Draws a vertical rail with one button per workspace section and an account button at the bottom.
 * A click only tells the store which section to show; the checked button and the avatar change
 * when the store signals back, through followSection() and followUser(). The rail also filters the
 * key presses of its buttons, so that the up and down arrows walk through them in the order
 * stops() gives.
 */
#include "navigation_rail.h"

#include "controls/appearance.h"
#include "controls/avatar.h"
#include "controls/focus_ring.h"
#include "controls/symbols.h"
#include "services/localization.h"
#include "store/store.h"
#include "workspace_sections.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <utility>

namespace nerio {

namespace {

constexpr int buttonWidth = 48;
constexpr int buttonHeight = 44;
constexpr qreal glyphSize = 21;
constexpr qreal cornerRadius = 12;
constexpr int avatarSize = 40;
// Room around the avatar for the keyboard focus ring, which the picture would cover.
constexpr int ringRoom = 4;
constexpr int bottomInset = 24;

// The account button: the avatar inside it, and around it the focus ring.
class AccountButton : public QAbstractButton {
public:
    explicit AccountButton(QWidget* parent)
        : QAbstractButton(parent) {
        // 40 + 2 * 4 = 48, the same width as a section button.
        setFixedSize(avatarSize + 2 * ringRoom, avatarSize + 2 * ringRoom);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The radius is 40 * 0.35 + 4 = 18: a corner of 14, widened by the room between picture
        // and edge.
        paintFocusRing(painter, *this, avatarSize * 0.35 + ringRoom);
    }
};

} // namespace

RailButton::RailButton(QString title, QString symbol, QWidget* parent)
    : QAbstractButton(parent)
    , m_title(std::move(title))
    , m_symbol(std::move(symbol)) {
    setCheckable(true);
    setFixedSize(buttonWidth, buttonHeight);
    setCursor(Qt::PointingHandCursor);
}

QSize RailButton::sizeHint() const {
    return QSize(buttonWidth, buttonHeight);
}

void RailButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor blue = systemBlue(colorSchemeOf(palette()));
    if (isChecked()) {
        QColor tint = blue;
        tint.setAlphaF(0.1f);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        painter.fillPath(shape, tint);
    }
    // Set after the tint is filled, so pressing fades the symbol and the ring but not the tint.
    if (isDown())
        painter.setOpacity(0.6);
    // Centred in the button: (48 - 21) / 2 = 13.5 from the left and (44 - 21) / 2 = 11.5 from the
    // top.
    const QRectF glyph((width() - glyphSize) / 2, (height() - glyphSize) / 2, glyphSize, glyphSize);
    paintSymbol(painter, m_symbol, glyph, isChecked() ? blue : secondaryForeground(palette()));
    paintFocusRing(painter, *this, cornerRadius);
}

NavigationRail::NavigationRail(Store& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_account(nullptr)
    , m_avatar(nullptr) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    auto* column = new QVBoxLayout(this);
    // 24 - 4 = 20 of margin plus the ring room inside the account button leave the picture 24
    // above the bottom edge.
    column->setContentsMargins(0, 22, 0, bottomInset - ringRoom);
    column->setSpacing(22);
    for (const WorkspaceSection& section : workspaceSections()) {
        auto* button = new RailButton(section.title, section.symbol, this);
        // The rail decides the checked button itself, from the store.
        button->setAutoExclusive(false);
        // The title is copied into the handler, which runs long after the loop's reference is
        // gone.
        connect(button, &QAbstractButton::clicked, this,
                [this, title = section.title] { m_store.setSection(title); });
        column->addWidget(button, 0, Qt::AlignHCenter);
        // The filter sees a key before the button does, which matters because QAbstractButton
        // moves the focus on arrow keys by itself.
        button->installEventFilter(this);
        m_buttons.append(button);
    }
    column->addStretch(1);
    // Made after the section buttons: Tab goes down the rail as it stands.
    m_account = new AccountButton(this);
    m_avatar = new Avatar(QString(), avatarSize, QString(), m_account);
    // The avatar lies on top of the account button and would otherwise get the mouse presses meant
    // for it.
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_avatar->move(ringRoom, ringRoom);
    column->addWidget(m_account, 0, Qt::AlignHCenter);
    m_account->installEventFilter(this);

    connect(m_account, &QAbstractButton::clicked, this,
            [this] { m_store.setSection(QStringLiteral("Settings")); });
    connect(&m_store, &Store::sectionChanged, this, &NavigationRail::followSection);
    connect(&m_store, &Store::userChanged, this, &NavigationRail::followUser);
    setCompact(false);
    followSection();
    followUser();
    applyTexts();
}

void NavigationRail::setCompact(bool compact) {
    setFixedWidth(compact ? compactWidth : wideWidth);
}

// Compares the untranslated titles, the same strings the click handlers pass to the store. A
// section without a button here leaves every button unchecked.
void NavigationRail::followSection() {
    for (RailButton* button : std::as_const(m_buttons))
        button->setChecked(button->title() == m_store.section());
}

void NavigationRail::followUser() {
    // Without a user, name and path are both emptied, so nothing of the previous account stays on
    // show.
    const std::optional<Row>& user = m_store.user();
    m_avatar->setName(user ? user->name() : QString());
    m_avatar->setPath(user ? user->string(u"avatar_url") : QString());
}

void NavigationRail::applyTexts() {
    for (RailButton* button : std::as_const(m_buttons)) {
        // Only the tooltip and the accessible name are translated; title() stays the key that
        // followSection() compares.
        const QString title = localized(button->title());
        button->setToolTip(title);
        button->setAccessibleName(title);
    }
}

void NavigationRail::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        applyTexts();
    QWidget::changeEvent(event);
}

// The order must match the layout from top to bottom, since eventFilter() takes the neighbours in
// this list as the buttons above and below.
QList<QAbstractButton*> NavigationRail::stops() const {
    QList<QAbstractButton*> buttons(m_buttons.begin(), m_buttons.end());
    buttons.append(m_account);
    return buttons;
}

bool NavigationRail::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Combinations with Shift, Ctrl and the like go on to the button. The keypad flag is let
    // through because macOS sets it on ordinary arrow keys.
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const QList<QAbstractButton*> buttons = stops();
        const qsizetype at = buttons.indexOf(watched);
        // The focus does not wrap: Up on the first button gives -1 and Down on the last gives the
        // list's size, and both leave it where it is. The key is consumed all the same.
        const qsizetype next = at + (key->key() == Qt::Key_Down ? 1 : -1);
        // Moved as Tab moves it, so that the button shows its ring.
        if (at >= 0 && next >= 0 && next < buttons.size())
            buttons.at(next)->setFocus(key->key() == Qt::Key_Down ? Qt::TabFocusReason
                                                                  : Qt::BacktabFocusReason);
        return true;
    }
    // Swallowed, as the button would otherwise move the focus on these keys too.
    case Qt::Key_Left:
    case Qt::Key_Right:
        return true;
    default:
        return false;
    }
}

void NavigationRail::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), pageFill(colorSchemeOf(palette())));
}

} // namespace nerio
