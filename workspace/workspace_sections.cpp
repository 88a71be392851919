/*
 * Holds the one table that ties section titles, symbols and panels together, and searches it from
 * front to back in either direction: from a title to its panel, or from a panel to its entry.
 */
#include "workspace_sections.h"

#include <algorithm>

namespace nerio {

const QList<WorkspaceSection>& workspaceSections() {
    // Built on the first call and kept until the program exits, so references to entries outlive
    // the call.
    static const QList<WorkspaceSection> sections{
        {QStringLiteral("Chats"), QStringLiteral("bubble.left.and.bubble.right"),
         SectionPanel::Chats},
        {QStringLiteral("Contacts"), QStringLiteral("person.2"), SectionPanel::Contacts},
        {QStringLiteral("Calls"), QStringLiteral("phone"), SectionPanel::Calls},
        {QStringLiteral("Search"), QStringLiteral("magnifyingglass"), SectionPanel::Search},
        {QStringLiteral("Shared media"), QStringLiteral("photo.on.rectangle"), SectionPanel::Media},
        {QStringLiteral("Settings"), QStringLiteral("gearshape"), SectionPanel::Settings},
    };
    return sections;
}

SectionPanel sectionPanel(const QString& section) {
    const auto& sections = workspaceSections();
    const auto entry = std::find_if(sections.begin(), sections.end(),
                                    [&section](const auto& s) { return s.title == section; });
    return entry == sections.end() ? SectionPanel::Settings : entry->panel;
}

const WorkspaceSection& workspaceSection(SectionPanel panel) {
    const auto& sections = workspaceSections();
    // The result is dereferenced without an end check, so each SectionPanel value needs a row in
    // the table.
    return *std::find_if(sections.begin(), sections.end(),
                         [panel](const auto& s) { return s.panel == panel; });
}

} // namespace nerio
