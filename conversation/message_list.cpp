/*
 * Ties the store's conversation to a list view: message publications go into the model, while
 * clicks reported by the row delegate go back to the store, out to the browser or on as signals.
 * Scroll position rests on shared state: whether the end is followed, the newest message seen and
 * the search hit already centred. Changes of messages, selection or focus, and the first show,
 * lead to updateMessagePosition(), which chooses between centring, following and counting. Its
 * scrolls are queued, so they check that state again when they run. Painting separately drives
 * which photos and map tiles are wanted.
 */
#include "message_list.h"

#include "attachment_images.h"
#include "attachment_views.h"
#include "chat_palette.h"
#include "chat_scroll_observer.h"
#include "controls/bordered_button.h"
#include "controls/focus_return.h"
#include "controls/symbols.h"
#include "message_content.h"
#include "message_delegate.h"
#include "message_list_model.h"
#include "message_list_view.h"
#include "message_text_selection.h"
#include "services/localization.h"
#include "store/store.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace nerio {

MessageList::MessageList(Store& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_model(new MessageListModel(this))
    , m_view(new MessageListView(*m_model, this))
    , m_jumpButton(new BorderedButton(QString(), this))
    , m_observer(new ChatScrollObserver([this](bool near) { observed(near); }, this))
    , m_images(new AttachmentImages(store, MapTileSource::shared(), this))
    , m_textSelection(new MessageTextSelection(*m_view)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view, 1);
    auto* jumpRow = new QHBoxLayout;
    jumpRow->setContentsMargins(0, 6, 0, 6);
    jumpRow->addStretch();
    jumpRow->addWidget(m_jumpButton);
    jumpRow->addStretch();
    layout->addLayout(jumpRow);
    m_jumpButton->setObjectName(QStringLiteral("jumpButton"));
    m_jumpButton->setSymbol(QStringLiteral("arrow.down"));
    m_jumpButton->hide();

    connect(m_jumpButton, &QPushButton::clicked, this, &MessageList::jumpToLatest);
    MessageDelegate& rows = m_view->messageDelegate();
    connect(&rows, &MessageDelegate::loadEarlierClicked, this, &MessageList::loadEarlier);
    connect(&rows, &MessageDelegate::rowClicked, this, &MessageList::messageClicked);
    connect(&rows, &MessageDelegate::contextMenuRequested, this,
            &MessageList::messageContextMenu);
    connect(m_view, &MessageListView::menuKeyPressed, this, &MessageList::messageMenuKey);
    connect(&rows, &MessageDelegate::linkClicked, this, &MessageList::openLink);
    connect(&rows, &MessageDelegate::mentionClicked, this, &MessageList::openMention);
    connect(&rows, &MessageDelegate::locationClicked, this, &MessageList::openMap);
    connect(&rows, &MessageDelegate::photoClicked, this, &MessageList::photoClicked);
    connect(&rows, &MessageDelegate::voiceClicked, this,
            [this](const Row& file) { m_store.playVoice(file); });
    connect(&rows, &MessageDelegate::saveClicked, this,
            [this](const Row& file) { m_store.saveAttachment(file); });
    rows.setImages(m_images);
    rows.setViewer(store.user() ? std::optional(store.user()->id()) : std::nullopt);
    rows.setDirection(layoutDirection());
    // Whose messages count as the reader's own is part of a row's layout, so a change of user
    // needs the rows laid out again, not just repainted.
    connect(&store, &Store::userChanged, this, [this] {
        const std::optional<Row>& user = m_store.user();
        m_view->messageDelegate().setViewer(user ? std::optional(user->id()) : std::nullopt);
        m_view->relayoutRows();
    });
    connect(m_images, &AttachmentImages::changed, m_view->viewport(),
            qOverload<>(&QWidget::update));
    // What is in sight is known once it is painted; previews and tiles follow it.
    connect(m_view, &MessageListView::painted, this, [this] {
        // Several paints before the event loop turns share one queued pass over the rows.
        if (m_sightQueued)
            return;
        m_sightQueued = true;
        QTimer::singleShot(0, this, &MessageList::takeRowsInSight);
    });
    // A scroll away from the end stops following at once: a scroll to the end queued before
    // it must not take the reader back.
    connect(m_view, &MessageListView::scrolled, this, [this] {
        if (m_followingMessages && !ChatScrollObserver::nearBottom(*m_view))
            setFollowing(false);
    });
    connect(&store, &Store::messagesChanged, this, &MessageList::takeMessages);
    connect(&store, &Store::hasOlderChanged, this,
            [this] { m_model->setLoadEarlierShown(m_store.hasOlder()); });
    connect(&store, &Store::selectedChanged, this, &MessageList::selectionChanged);
    connect(&store, &Store::focusedMessageIDChanged, this, &MessageList::focusChanged);

    // Takes the store's present state by hand, since its signals tell only of later changes. The
    // remembered values are what the slots compare with, so a signal that brings nothing new does
    // not move the list.
    m_model->setLoadEarlierShown(store.hasOlder());
    m_model->setMessages(store.messages());
    m_lastMessage = store.messages().lastId();
    m_messageCount = store.messages().size();
    m_focused = store.focusedMessageID();
    m_selected = store.selected();
    m_observer->attach(m_view);
    refreshJumpButton();
    refreshOutlines();
}

MessageList::~MessageList() {
    // No report reaches a list that is going.
    m_observer->detach();
}

// Positions the list on the first show only; hiding and showing it again leaves the reader where
// they were.
void MessageList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        updateMessagePosition();
    }
}

void MessageList::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), chat_palette::pageFill(colorSchemeOf(palette())));
}

// The jump button's text is fetched again for a new language. A new direction has to reach the
// delegate before the rows are laid out, because the layouts are built with it.
void MessageList::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange)
        refreshJumpButton();
    if (event->type() == QEvent::LayoutDirectionChange) {
        m_view->messageDelegate().setDirection(layoutDirection());
        m_view->relayoutRows();
    }
}

PhotoZoomSheet* MessageList::zoomSheet() const {
    return m_zoomSheet;
}

void MessageList::setCompact(bool compact) {
    m_view->messageDelegate().setCompact(compact);
    m_view->relayoutRows();
}

void MessageList::setSelectedMessages(const QSet<qint64>& selected) {
    m_selectedMessages = selected;
    refreshOutlines();
}

// Outlines are drawn over unchanged layouts, so a repaint is enough here.
void MessageList::refreshOutlines() {
    m_view->messageDelegate().setOutlined(m_selectedMessages, m_store.focusedMessageID());
    m_view->viewport()->update();
}

void MessageList::openLink(const QUrl& destination) {
    // QUrl keeps schemes in lower case, so these two comparisons also cover links written with
    // capitals. Other schemes are ignored.
    if (destination.scheme() == u"http" || destination.scheme() == u"https")
        QDesktopServices::openUrl(destination);
}

void MessageList::openMap(double latitude, double longitude) {
    QDesktopServices::openUrl(mapLink(latitude, longitude));
}

void MessageList::openMention(const QString& username) {
    // The task captures the store and a copy of the name rather than the list, so it does not
    // touch the list when it runs.
    Store* store = &m_store;
    m_store.perform([store, username] { return store->openUsernameInChat(username); });
}

// A click on a photo without a preview asks for the preview again; only one that has it opens
// enlarged. One sheet is open at a time, and the QPointer turns null when the sheet is deleted.
void MessageList::photoClicked(const Row& file) {
    const auto preview = m_store.previews().constFind(file.id());
    if (preview == m_store.previews().cend()) {
        m_images->retry(file);
        return;
    }
    if (m_zoomSheet)
        m_zoomSheet->close();
    m_zoomSheet = new PhotoZoomSheet(*preview, this);
    returnFocusOnClose(*m_zoomSheet);
    m_zoomSheet->open();
}

void MessageList::takeRowsInSight() {
    // Cleared first, so that a paint from here on can queue the next pass.
    m_sightQueued = false;
    QList<Row> photos;
    QList<TileKey> tiles;
    const MessageDelegate& rows = m_view->messageDelegate();
    for (const int row : m_view->rowsInSight()) {
        const std::shared_ptr<const MessageRowLayout> layout =
            rows.layoutFor(m_model->index(row));
        photos += layout->photos();
        if (const std::optional<LocationReading>& place = layout->location())
            tiles += LocationCard::tiles(place->lat, place->lon);
    }
    // Handed over even when both lists are empty, so rows that have left sight no longer count.
    m_images->setInSight(photos, tiles);
}

// The model is filled first because positioning looks up rows in it. A new message changes both
// the last id and the size and so positions twice, but the second call finds the newest message
// already seen and counts nothing more. Earlier messages change the size alone, which is enough to
// retry a focused message that was still missing.
void MessageList::takeMessages() {
    const ChatMessageList& messages = m_store.messages();
    m_model->setMessages(messages);
    const std::optional<qint64> last = messages.lastId();
    if (last != m_lastMessage) {
        m_lastMessage = last;
        updateMessagePosition();
    }
    if (messages.size() != m_messageCount) {
        m_messageCount = messages.size();
        updateMessagePosition();
    }
}

void MessageList::selectionChanged() {
    if (m_store.selected() == m_selected)
        return;
    m_selected = m_store.selected();
    setFollowing(true);
    // Zero stands for nothing seen yet, so the new conversation's first messages are not counted
    // as new.
    m_newestSeenMessage = 0;
    setNewMessageCount(0);
    m_positionedSearchMessage.reset();
    // The store replaces the conversation's messages right after the selection; position on
    // what it shows then.
    QTimer::singleShot(0, this, [this] { updateMessagePosition(); });
}

void MessageList::focusChanged() {
    if (m_store.focusedMessageID() == m_focused)
        return;
    m_focused = m_store.focusedMessageID();
    refreshJumpButton();
    refreshOutlines();
    updateMessagePosition();
}

void MessageList::updateMessagePosition() {
    const std::optional<qint64> selection = m_store.selected();
    const std::optional<qint64> focused = m_store.focusedMessageID();
    const ChatMessageList& messages = m_store.messages();

    // A hit not centred yet goes before following and counting. While it has no row, nothing is
    // recorded, so the next change of the messages tries again.
    if (focused && m_positionedSearchMessage != focused) {
        if (m_model->rowOf(*focused) < 0)
            return; // wait until the page holding it is loaded
        m_positionedSearchMessage = focused;
        setFollowing(false);
        // What is loaded along with the hit counts as seen; only later messages raise the count.
        m_newestSeenMessage = messages.last().id;
        QTimer::singleShot(0, this, [this, selection, focused] {
            if (m_store.selected() == selection && m_store.focusedMessageID() == focused)
                m_view->centreOn(*focused);
        });
        return;
    }
    if (messages.isEmpty())
        return;
    const qint64 last = messages.last().id;
    if (m_followingMessages || m_newestSeenMessage == 0) {
        QTimer::singleShot(0, this, [this, selection] {
            // Following is checked again because the reader may have scrolled away since this was
            // queued.
            if (m_store.selected() == selection && m_followingMessages)
                m_view->scrollToEnd(false);
        });
        setNewMessageCount(0);
    } else if (m_newestSeenMessage < last) {
        // Counts the messages with ids above the newest seen. With ids 38, 40, 43, 47 and 40 seen,
        // the lower bound of 41 is position 2, so 4 - 2 = 2 arrived, and a count of 3 becomes 5.
        const qsizetype arrived =
            messages.size() - messages.lowerBound(m_newestSeenMessage + 1);
        setNewMessageCount(m_newMessageCount + int(arrived));
    }
    // Never goes down: if 47 is removed and 43 is last again, 47 stays the mark.
    m_newestSeenMessage = std::max(m_newestSeenMessage, last);
}

// Coming back to the end by scrolling resumes following and clears the count, but leaves the
// focused message, and with it the jump button.
void MessageList::observed(bool nearBottom) {
    setFollowing(nearBottom);
    if (nearBottom)
        setNewMessageCount(0);
}

void MessageList::jumpToLatest() {
    // The focus must go too, as it alone would keep the button shown.
    m_store.setFocusedMessageID(std::nullopt);
    setFollowing(true);
    setNewMessageCount(0);
    if (!m_store.messages().isEmpty())
        m_view->scrollToEnd(true);
}

void MessageList::loadEarlier() {
    const std::optional<qint64> conversation = m_store.selected();
    if (!conversation)
        return;
    Store* store = &m_store;
    // The id is copied now, so the load is for the conversation selected at the click even if the
    // selection moves before it runs.
    const qint64 id = *conversation;
    m_store.perform([store, id] { return store->loadMessages(id, true); });
}

// Changes the flag and the view's hold on the end together; setting the flag alone would let them
// disagree.
void MessageList::setFollowing(bool following) {
    m_followingMessages = following;
    m_view->setHoldsEnd(following);
}

void MessageList::setNewMessageCount(int count) {
    // The button also depends on the focus, so focusChanged() refreshes it directly instead of
    // relying on the count.
    if (count == m_newMessageCount)
        return;
    m_newMessageCount = count;
    refreshJumpButton();
}

// With 3 new messages the text ends in "· 3"; with none, the button shows only while a message is
// focused and offers the latest messages.
void MessageList::refreshJumpButton() {
    const bool shown = m_newMessageCount > 0 || m_store.focusedMessageID().has_value();
    if (m_newMessageCount < 1)
        m_jumpButton->setText(localized(u"Latest messages"));
    else
        m_jumpButton->setText(localized(u"New messages") + u" · " +
                              QString::number(m_newMessageCount));
    m_jumpButton->setVisible(shown);
}

} // namespace nerio
