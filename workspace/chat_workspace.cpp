/*
 * Shows the conversation list beside either the open conversation or a placeholder, and switches
 * between them as the store's selection comes and goes. Changes of selection arrive in
 * followSelection, which makes or drops the conversation view; changes of width mode arrive in
 * setCompact. Both finish in applyLayout, which works out what is visible from m_compact and
 * m_conversation alone, so those two must be up to date before it runs.
 */
#include "chat_workspace.h"

#include "conversation_list.h"

#include "controls/divider.h"
#include "controls/empty_panel.h"
#include "conversation/location_picker.h"
#include "conversation/map_tiles.h"
#include "store/store.h"

#include <QHBoxLayout>
#include <QTimer>

namespace nerio {

namespace {

// The detail pane takes the width the list leaves; its content never widens the window.
void fillRemainingWidth(QWidget* pane) {
    QSizePolicy policy = pane->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    pane->setSizePolicy(policy);
}

} // namespace

ChatWorkspace::ChatWorkspace(Store& store, ScreenDependencies screens, ConversationListState& state,
                             bool compact, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_screens(screens)
    , m_compact(compact)
    , m_list(new ConversationList(store, state, this))
    , m_divider(new Divider(this))
    , m_empty(new EmptyPanel(QStringLiteral("Choose a conversation"),
                             QStringLiteral("Start a conversation from Contacts."),
                             QStringLiteral("bubble.left.and.bubble.right"), this)) {
    fillRemainingWidth(m_empty);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_list);
    row->addWidget(m_divider);
    row->addWidget(m_empty, 1);

    connect(&m_store, &Store::selectedChanged, this, &ChatWorkspace::followSelection);
    // The signal reports later changes only; this call picks up a conversation that is already
    // selected.
    followSelection();
}

void ChatWorkspace::setCompact(bool compact) {
    if (compact == m_compact)
        return;
    m_compact = compact;
    if (m_conversation)
        m_conversation->setCompact(m_compact);
    applyLayout();
}

ChatWorkspace::ConversationView* ChatWorkspace::makeConversationView(bool compact) {
    auto* view = new ChatView(m_store, m_screens, compact, this);
    // The factory keeps this pointer and may run at any time in the view's life, so the position
    // source must outlive the view.
    PositionSource* positions = &m_screens.positionSource;
    view->setLocationPickerFactory([positions](QWidget* parent, ChatView::LocationSend send) {
        return new LocationPicker(std::move(send), *positions, MapTileSource::shared(), parent);
    });
    return view;
}

void ChatWorkspace::followSelection() {
    const bool open = m_store.selected().has_value();
    // Going from no selection to A makes a view; from A to B neither branch runs and the same view
    // stays.
    if (open && !m_conversation) {
        m_conversation = makeConversationView(m_compact);
        fillRemainingWidth(m_conversation);
        static_cast<QHBoxLayout*>(layout())->addWidget(m_conversation, 1);
    } else if (!open && m_conversation) {
        layout()->removeWidget(m_conversation);
        m_conversation->hide();
        // Deletion waits for the event loop, since the change may come from code of the view that
        // is still running. The pointer is cleared by hand because QPointer would stay set until
        // then, and applyLayout tests it.
        m_conversation->deleteLater();
        m_conversation = nullptr;
    }
    applyLayout();
    // However the conversation was opened, what the person types next is a message. Once the
    // new view is laid out and shown, so that the focus lands.
    if (m_conversation)
        QTimer::singleShot(0, m_conversation, &ConversationView::focusComposer);
}

void ChatWorkspace::applyLayout() {
    const bool open = m_conversation != nullptr;
    m_list->setCompact(m_compact);
    m_list->setVisible(!(m_compact && open));
    m_divider->setVisible(!m_compact);
    m_empty->setVisible(!m_compact && !open);
    // Qt keeps a child added to an already visible parent hidden until it is shown explicitly.
    if (m_conversation)
        m_conversation->setVisible(true);
}

} // namespace nerio
