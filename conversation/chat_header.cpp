/*
 * Builds the bar above a conversation and the round symbol buttons it uses. Four store signals
 * lead to refresh(), which reads the selected conversation afresh, so the header keeps no copy of
 * it that could go stale. Colours and direction are handled apart from that, by applyColors() and
 * followDirection(), once in the constructor and again from changeEvent(). Clicks go the other
 * way: the back button clears the store's selection, while the remaining buttons and the avatar
 * and title areas only emit signals.
 */
#include "chat_header.h"

#include "chat_palette.h"
#include "controls/appearance.h"
#include "controls/avatar.h"
#include "controls/focus_ring.h"
#include "controls/symbols.h"
#include "controls/typography.h"
#include "conversation_facts.h"
#include "services/localization.h"
#include "store/store.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

namespace nerio {

namespace {

// The green dot of an online peer, ringed in the header's colour.
class OnlineDot final : public QWidget {
public:
    explicit OnlineDot(QWidget* parent)
        : QWidget(parent) {
        setFixedSize(10, 10);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(chat_palette::headerFill(colorSchemeOf(palette())), 2));
        painter.setBrush(QColor::fromRgbF(0.2f, 0.78f, 0.35f));
        // The 2-wide pen is centred on the outline, so the inset of 1 lets the ring reach the
        // widget's edge without being clipped: 10 across in all, with 6 of green inside it.
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
};

// One line of text that shortens itself with an ellipsis where it does not fit.
class ElidingLabel final : public QLabel {
public:
    explicit ElidingLabel(QWidget* parent)
        : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        // Ignored keeps the text's own width out of the layout's reckoning; otherwise a long title
        // would widen the header instead of being shortened.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    // The title has to be set through here: text given straight to QLabel::setText() would be
    // replaced from m_full at the next resize.
    void setFullText(const QString& text) {
        m_full = text;
        setToolTip(QString());
        elide();
    }
    QString fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() {
        // Cuts from m_full, not from the text on show, so a label that grows wider gets its lost
        // letters back.
        QLabel::setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(width(), 1)));
    }

    QString m_full;
};

} // namespace

ChipButton::ChipButton(QString symbol, qreal glyphSize, int diameter, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(std::move(symbol))
    , m_glyphSize(glyphSize)
    , m_diameter(diameter) {
    setFixedSize(diameter, diameter);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

QSize ChipButton::sizeHint() const {
    return QSize(m_diameter, m_diameter);
}

void ChipButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = colorSchemeOf(palette());
    painter.setPen(Qt::NoPen);
    painter.setBrush(chat_palette::chipFill(scheme));
    painter.drawEllipse(QRectF(rect()));
    QColor ink = primaryForeground(palette());
    if (isDown())
        ink.setAlphaF(ink.alphaF() * 0.5f);
    // The square is moved so that its centre meets the button's: for a diameter of 36 and a glyph
    // of 13 the shift is 18 - 6.5 = 11.5. QRectF keeps the halves that QRect::center() would round
    // away.
    const QRectF glyph(QPointF(0, 0), QSizeF(m_glyphSize, m_glyphSize));
    paintSymbol(painter, directedSymbol(m_symbol, layoutDirection()),
                glyph.translated(QRectF(rect()).center() - glyph.center()), ink);
    paintFocusRing(painter, *this, m_diameter / 2.0);
}

// Members are initialised in the order the class declares them, so m_avatarBox and m_titleBlock
// must stay declared before the widgets that take them as parent.
ChatHeader::ChatHeader(Store& store, bool compact, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_back(new ChipButton(QStringLiteral("chevron.left"), 13, 36, this))
    , m_avatarBox(new QWidget(this))
    , m_avatar(new Avatar(QString(), 40, QString(), m_avatarBox))
    , m_dot(new OnlineDot(m_avatarBox))
    , m_titleBlock(new QWidget(this))
    , m_title(new ElidingLabel(m_titleBlock))
    , m_presence(new QLabel(m_titleBlock))
    , m_voiceCall(new ChipButton(QStringLiteral("phone.fill"), 13, 30, this))
    , m_videoCall(new ChipButton(QStringLiteral("video.fill"), 13, 30, this))
    , m_info(new ChipButton(QStringLiteral("info.circle"), 13, 30, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);

    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setVisible(compact);
    layout->addWidget(m_back);

    m_avatarBox->setFixedSize(40, 40);
    m_avatar->move(0, 0);
    // Lets the mouse through to m_avatarBox, the object eventFilter() watches; without this the
    // avatar would receive the click itself. The labels in the title block do the same.
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dot->raise();
    m_avatarBox->setCursor(Qt::PointingHandCursor);
    m_avatarBox->installEventFilter(this);
    layout->addWidget(m_avatarBox);

    auto* titleLayout = new QVBoxLayout(m_titleBlock);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(3);
    m_title->setFont(styleFont(TextStyle::Headline));
    m_presence->setFont(styleFont(TextStyle::Caption));
    m_presence->setTextFormat(Qt::PlainText);
    titleLayout->addWidget(m_title);
    titleLayout->addWidget(m_presence);
    m_titleBlock->installEventFilter(this);
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_presence->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(m_titleBlock, 1);

    for (ChipButton* button : {m_voiceCall, m_videoCall, m_info})
        layout->addWidget(button);
    m_voiceCall->setObjectName(QStringLiteral("voiceCallButton"));
    m_videoCall->setObjectName(QStringLiteral("videoCallButton"));
    m_info->setObjectName(QStringLiteral("infoButton"));

    // Change events report only later changes, so the starting colours and direction are applied
    // here, after the avatar box has the fixed size followDirection() measures.
    applyColors();
    followDirection();
    connect(m_back, &QAbstractButton::clicked, this, [this] { m_store.setSelected(std::nullopt); });
    connect(m_voiceCall, &QAbstractButton::clicked, this,
            [this] { emit callRequested(QStringLiteral("audio")); });
    connect(m_videoCall, &QAbstractButton::clicked, this,
            [this] { emit callRequested(QStringLiteral("video")); });
    connect(m_info, &QAbstractButton::clicked, this, &ChatHeader::infoToggled);
    for (auto signal : {&Store::conversationsChanged, &Store::membersChanged, &Store::userChanged,
                        &Store::selectedChanged})
        connect(&store, signal, this, &ChatHeader::refresh);
    refresh();
}

void ChatHeader::setCompact(bool compact) {
    m_back->setVisible(compact);
}

// Runs on a language change as well as on store signals, which is why the fixed tool tips and
// accessible names are set here and not in the constructor.
void ChatHeader::refresh() {
    const QString title = conversationTitle(m_store);
    const bool group = isGroupChat(m_store);
    const std::optional<Row> conversation = selectedConversation(m_store);
    const std::optional<Row> peer = chatPeer(m_store);

    m_avatar->setName(title);
    m_avatar->setPath(conversation ? conversation->string(u"avatar_url") : QString());
    m_dot->setVisible(!group && anyOtherMemberOnline(m_store));
    // The cast holds because the constructor makes m_title an ElidingLabel. The fallback text is
    // for this label alone; the avatar is given the empty title as it is.
    static_cast<ElidingLabel*>(m_title)->setFullText(title.isEmpty() ? localized(u"Conversation")
                                                                     : title);
    m_presence->setVisible(!group && peer);
    m_presence->setText(!group && peer ? presenceText(*peer) : QString());
    m_voiceCall->setVisible(!group);
    m_videoCall->setVisible(!group);
    m_back->setAccessibleName(localized(u"Back to chats"));
    m_back->setToolTip(localized(u"Back to chats"));
    m_voiceCall->setToolTip(localized(u"Voice call"));
    m_videoCall->setToolTip(localized(u"Video call"));
    m_info->setToolTip(localized(u"Info"));
    m_voiceCall->setAccessibleName(m_voiceCall->toolTip());
    m_videoCall->setAccessibleName(m_videoCall->toolTip());
    m_info->setAccessibleName(m_info->toolTip());
}

QString ChatHeader::titleText() const {
    return static_cast<const ElidingLabel*>(m_title)->fullText();
}

void ChatHeader::applyColors() {
    // Starts from the header's palette, not the label's, so repeated calls do not build on an
    // earlier result.
    QPalette secondary = palette();
    secondary.setColor(QPalette::WindowText,
                       secondaryOn(palette(), chat_palette::headerFill(colorSchemeOf(palette()))));
    m_presence->setPalette(secondary);
}

void ChatHeader::followDirection() {
    const Qt::LayoutDirection direction = layoutDirection();
    // The dot sits on the avatar's trailing corner.
    const QRect box(QPoint(0, 0), m_avatarBox->size());
    // visualRect() mirrors the left-to-right place within the box: with a box of 40 and a dot of
    // 10 the dot sits at (30, 30), and at (0, 30) from right to left.
    m_dot->setGeometry(QStyle::visualRect(
        direction, box,
        QRect(QPoint(box.width() - m_dot->width(), box.height() - m_dot->height()),
              m_dot->size())));
    // Title and presence stand by the avatar whatever script they are in: aligned to the
    // layout's leading edge, not to their own text's.
    const Qt::Alignment leading =
        (direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
    // AlignAbsolute matters here: without it Qt would swap left and right again in a right-to-left
    // layout and undo the choice made above.
    m_title->setAlignment(leading | Qt::AlignVCenter);
    m_presence->setAlignment(leading | Qt::AlignVCenter);
}

void ChatHeader::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), chat_palette::headerFill(colorSchemeOf(palette())));
}

void ChatHeader::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColors();
    if (event->type() == QEvent::LanguageChange)
        refresh();
    if (event->type() == QEvent::LayoutDirectionChange)
        followDirection();
}

// Turns the release of the left button on either watched area into infoRequested() and consumes
// it. The type is tested before the cast, since only a mouse event may be read as QMouseEvent;
// whatever does not match goes to the base class.
bool ChatHeader::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_avatarBox || watched == m_titleBlock) &&
        event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        emit infoRequested();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace nerio
