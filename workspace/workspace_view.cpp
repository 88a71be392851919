/*
 * Swaps the panel beside the rail as the store's section changes and fits both to the view's
 * width. The store drives it: its section and selection signals lead to followSection and
 * applyLayout, while resizeEvent settles the compact state those two read. One panel exists at a
 * time and is rebuilt on each change of kind, so state that must outlast it sits in the shared
 * ConversationListState.
 */
#include "workspace_view.h"

#include "chat_workspace.h"
#include "conversation_list_state.h"
#include "navigation_rail.h"

#include "controls/divider.h"
#include "controls/search_input.h"
#include "panels/calls_view.h"
#include "panels/contacts_view.h"
#include "panels/media_view.h"
#include "panels/search_view.h"
#include "panels/settings_view.h"
#include "services/app_settings.h"
#include "store/store.h"

#include <QHBoxLayout>
#include <QResizeEvent>

namespace nerio {

WorkspaceView::WorkspaceView(Store& store, ScreenDependencies screens, QWidget* parent)
    : WorkspaceView(store, screens, AppSettings::shared(), parent) {
}

WorkspaceView::WorkspaceView(Store& store, ScreenDependencies screens, AppSettings& settings,
                             QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_screens(screens)
    , m_conversations(new ConversationListState(store, settings, this))
    , m_rail(new NavigationRail(store, this))
    , m_railDivider(new Divider(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_rail);
    row->addWidget(m_railDivider);

    // The qualifier is needed because the member sectionPanel() hides the free function of that
    // name.
    m_panelKind = nerio::sectionPanel(m_store.section());
    m_panel = makeSectionPanel(m_panelKind);
    row->addWidget(m_panel, 1);

    // A click on a panel's rail button, after the rail has switched the section: in the panels
    // that start with a search, the person goes on by typing what to look for.
    for (RailButton* button : m_rail->sectionButtons())
        connect(button, &QAbstractButton::clicked, this, &WorkspaceView::focusSearchField);
    connect(&m_store, &Store::sectionChanged, this, &WorkspaceView::followSection);
    connect(&m_store, &Store::selectedChanged, this, &WorkspaceView::applyLayout);
    applyLayout();
}

WorkspaceView::~WorkspaceView() = default;

ChatWorkspace* WorkspaceView::chatWorkspace() const {
    return qobject_cast<ChatWorkspace*>(m_panel);
}

// A chat workspace takes the compact state at creation, because resizeEvent passes it on only when
// the state changes.
QWidget* WorkspaceView::makeSectionPanel(SectionPanel panel) {
    switch (panel) {
    case SectionPanel::Chats:
        return new ChatWorkspace(m_store, m_screens, *m_conversations, isCompact(), this);
    case SectionPanel::Contacts:
        return new ContactsView(m_store, this);
    case SectionPanel::Calls:
        return new CallsView(m_store, this);
    case SectionPanel::Search:
        return new SearchView(m_store, this);
    case SectionPanel::Media:
        return new MediaView(m_store, this);
    case SectionPanel::Settings:
        break;
    }
    return new SettingsView(m_store, this);
}

void WorkspaceView::followSection() {
    const SectionPanel kind = nerio::sectionPanel(m_store.section());
    // Different section strings can map to the same panel, such as two unknown titles that both
    // give Settings; the panel then stays.
    if (kind != m_panelKind) {
        m_panelKind = kind;
        QWidget* leaving = m_panel;
        m_panel = makeSectionPanel(kind);
        static_cast<QHBoxLayout*>(layout())->addWidget(m_panel, 1);
        m_panel->show();
        if (leaving) {
            layout()->removeWidget(leaving);
            leaving->hide();
            // Deletion waits for the event loop, so a handler still running inside the old panel
            // can finish.
            leaving->deleteLater();
        }
    }
    applyLayout();
}

void WorkspaceView::focusSearchField() {
    if (m_panelKind != SectionPanel::Contacts && m_panelKind != SectionPanel::Search)
        return;
    if (auto* field = m_panel ? m_panel->findChild<SearchInput*>() : nullptr)
        field->setFocus(Qt::OtherFocusReason);
}

void WorkspaceView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool compact = width() < compactBelow;
    // An unset value equals neither true nor false, so the first resize always gets past this
    // check. After that only crossing the limit does: 760 is wide, 759 compact.
    if (m_compact == compact)
        return;
    const bool first = !m_compact.has_value();
    // Stored before the calls below, since clearing the selection can re-enter applyLayout, which
    // reads it.
    m_compact = compact;
    if (ChatWorkspace* chats = chatWorkspace())
        chats->setCompact(compact);
    // Becoming narrow closes the open conversation; the first layout only takes the size.
    if (compact && !first)
        m_store.setSelected(std::nullopt);
    applyLayout();
}

void WorkspaceView::applyLayout() {
    const bool compact = isCompact();
    m_rail->setCompact(compact);
    // Closing the conversation or leaving "Chats" makes this false and brings the rail back.
    const bool conversationAlone =
        compact && m_store.section() == u"Chats" && m_store.selected().has_value();
    m_rail->setVisible(!conversationAlone);
    m_railDivider->setVisible(!conversationAlone);
}

} // namespace nerio
