/*
 * Shows who is in the selected conversation, in a scrolling column above a fixed "Done" button.
 * Store signals call refresh(), which takes a snapshot with current() and compares it with the one
 * last built. Only a difference leads to build(), which replaces the whole column and ends in
 * fitHeight() to size the sheet. Anything new that is to be displayed therefore has to be part of
 * the snapshot, or its changes will go unnoticed.
 */
#include "chat_info_sheet.h"

#include "controls/appearance.h"
#include "controls/avatar.h"
#include "controls/emoji_fonts.h"
#include "controls/thin_scroller.h"
#include "controls/typography.h"
#include "conversation_facts.h"
#include "services/localization.h"
#include "services/visible_text.h"
#include "store/store.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace nerio {

namespace {

// A plain button whose face is an avatar.
class AvatarButton final : public QAbstractButton {
public:
    AvatarButton(const QString& name, const QString& path, QWidget* parent)
        : QAbstractButton(parent)
        , m_avatar(new Avatar(name, 88, path, this)) {
        m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(m_avatar->sizeHint());
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // QAbstractButton leaves paintEvent() pure virtual, so a body is required; the child avatar
    // draws the face and lets clicks through to the button.
    void paintEvent(QPaintEvent*) override {}

private:
    Avatar* m_avatar;
};

QLabel* textLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Names and bios are shown literally; QLabel's automatic format could take text that looks
    // like markup for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The colour is worked out once from the palette of the moment and then stays on the label, so a
// palette change needs the labels built anew.
void setSecondary(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryForeground(palette));
    label->setPalette(palette);
}

} // namespace

ChatInfoSheet::ChatInfoSheet(Store& store, QWidget* parent)
    : QDialog(parent)
    , m_store(store)
    , m_scroll(new QScrollArea(this))
    , m_done(new QPushButton(this)) {
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(350);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 30);
    layout->setSpacing(20);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    customScroll(m_scroll);
    layout->addWidget(m_scroll, 1);
    auto* doneRow = new QHBoxLayout;
    doneRow->setContentsMargins(30, 0, 30, 0);
    doneRow->addWidget(m_done);
    doneRow->addStretch();
    layout->addLayout(doneRow);
    m_done->setDefault(true);
    m_done->setAutoDefault(true);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);

    for (auto signal : {&Store::conversationsChanged, &Store::membersChanged, &Store::userChanged,
                        &Store::selectedChanged})
        connect(&store, signal, this, &ChatInfoSheet::refresh);
    refresh();
}

// A group lists all the store's members, a direct conversation only the others. Members and
// presence are appended in pairs, so build() can use one index for both. Presence is kept as
// finished text, which makes a change in its wording count as a difference.
ChatInfoSheet::Shown ChatInfoSheet::current() const {
    Shown shown;
    shown.title = conversationTitle(m_store);
    const std::optional<Row> conversation = selectedConversation(m_store);
    const bool group = isGroupChat(m_store);
    if (group && conversation)
        shown.group = conversation->value();
    for (const Row& member : group ? m_store.members() : otherMembers(m_store)) {
        shown.members.append(member.value());
        shown.presence.append(presenceText(member));
    }
    return shown;
}

void ChatInfoSheet::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange) {
        // The rows may be the same while colours or wording are not, so the snapshot is dropped
        // first; otherwise refresh() would find nothing changed and return.
        m_shown.reset();
        refresh();
    }
}

void ChatInfoSheet::refresh() {
    Shown shown = current();
    // An empty m_shown equals no snapshot, so the first call and the one after a reset always
    // build.
    if (m_shown == shown)
        return;
    build(shown);
    m_shown = std::move(shown);
}

void ChatInfoSheet::build(const Shown& shown) {
    m_done->setText(localized(u"Done"));
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(30, 30, 30, 0);
    layout->setSpacing(20);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* title = textLabel(shown.title, content);
    title->setFont(textFontWithEmoji(styleFont(TextStyle::Title2, QFont::Bold)));
    title->setObjectName(QStringLiteral("infoTitle"));
    layout->addWidget(title);

    // The old button is deleted with the old column below, so the pointer is cleared first and set
    // again only for a group.
    m_picture = nullptr;
    if (shown.group) {
        const Row group(*shown.group);
        auto* picture = new AvatarButton(group.name(), group.string(u"avatar_url"), content);
        picture->setObjectName(QStringLiteral("groupPicture"));
        connect(picture, &QAbstractButton::clicked, this, [this] {
            // The selection is read at the time of the click, not when the button was built; with
            // nothing selected the click does nothing.
            if (const std::optional<qint64> selected = m_store.selected())
                m_store.changeConversationAvatar(*selected);
        });
        layout->addWidget(picture);
        m_picture = picture;
    }

    for (qsizetype i = 0; i < shown.members.size(); ++i) {
        const Row member(shown.members[i]);
        layout->addWidget(new Avatar(member.name(), 88, member.string(u"avatar_url"), content));
        auto* name = textLabel(member.name(), content);
        name->setFont(textFontWithEmoji(styleFont(TextStyle::Headline)));
        layout->addWidget(name);
        auto* username = textLabel(usernameText(member.string(u"username")), content);
        username->setTextInteractionFlags(Qt::TextSelectableByMouse);
        setSecondary(username);
        layout->addWidget(username);
        auto* presence = textLabel(shown.presence[i], content);
        presence->setFont(styleFont(TextStyle::Caption));
        setSecondary(presence);
        layout->addWidget(presence);
        const QString bio = member.string(u"bio");
        if (!bio.isEmpty()) {
            auto* about = textLabel(bio, content);
            about->setTextInteractionFlags(Qt::TextSelectableByMouse);
            layout->addWidget(about);
        }
    }
    layout->addStretch();
    // Read before the old column goes and set again once the new one is in, to keep the reader's
    // place; the scroll bar limits it to its range.
    const int position = m_scroll->verticalScrollBar()->value();
    // takeWidget() hands ownership back, so the old column must be deleted here. On the first
    // build it returns null, which delete accepts.
    delete m_scroll->takeWidget();
    m_scroll->setWidget(content);
    m_scroll->verticalScrollBar()->setValue(position);
    fitHeight();
}

void ChatInfoSheet::fitHeight() {
    // As tall as the entries, within the window it belongs to (or the screen).
    const QWidget* content = m_scroll->widget();
    int available = 700;
    if (const QWidget* window = parentWidget() ? parentWidget()->window() : nullptr)
        available = std::max(240, window->height() - 40);
    else if (const QScreen* screen = QApplication::primaryScreen())
        available = screen->availableGeometry().height() - 80;
    // The 20 and 30 repeat the outer layout's spacing and bottom margin and must change with them.
    // In a window 600 high the limit is 560, so a wanted height of 780 gives 560 and the entries
    // scroll.
    const int wanted = content->sizeHint().height() + m_done->sizeHint().height() + 20 + 30;
    resize(std::max(350, content->sizeHint().width()), std::min(wanted, available));
}

} // namespace nerio
