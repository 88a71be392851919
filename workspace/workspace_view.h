#pragma once

#include "controls/screen_dependencies.h"
#include "workspace_sections.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace nerio {

class AppSettings;
class ChatWorkspace;
class ConversationListState;
class Divider;
class NavigationRail;
class Store;

// What the window shows while a user is signed in: the navigation rail and the panel of the
// store's current section beside it. Below 760 units of its own width it takes the compact
// layout: a narrower rail, and in "Chats" one column at a time; a conversation open in the
// chat workspace then hides the rail too. Becoming compact closes the open conversation.
// The conversation filter (query and archive switch) lives here, so it survives switching
// sections until the workspace goes at sign-out.
class WorkspaceView : public QWidget {
    Q_OBJECT

public:
    static constexpr int compactBelow = 760;

    // `store`, `settings` and what `screens` refers to must outlive the view.
    WorkspaceView(Store& store, ScreenDependencies screens, QWidget* parent = nullptr);
    WorkspaceView(Store& store, ScreenDependencies screens, AppSettings& settings,
                  QWidget* parent = nullptr);
    ~WorkspaceView() override;

    bool isCompact() const { return m_compact.value_or(false); }

    NavigationRail* rail() const { return m_rail; }
    SectionPanel panelKind() const { return m_panelKind; }
    // The panel on show beside the rail.
    QWidget* sectionPanel() const { return m_panel; }
    // The panel when it is the chat workspace, else none.
    ChatWorkspace* chatWorkspace() const;
    ConversationListState& conversations() const { return *m_conversations; }

    // Puts the caret in the search field of the panel on show when it is the contacts or the
    // search panel.
    void focusSearchField();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeSectionPanel(SectionPanel panel);
    void followSection();
    void applyLayout();

    Store& m_store;
    ScreenDependencies m_screens;
    ConversationListState* m_conversations;
    NavigationRail* m_rail;
    Divider* m_railDivider;
    SectionPanel m_panelKind = SectionPanel::Chats;
    QPointer<QWidget> m_panel;
    std::optional<bool> m_compact; // unknown until the first layout
};

} // namespace nerio
