#pragma once

#include <QList>
#include <QString>

namespace nerio {

// The panels the workspace shows beside its rail.
enum class SectionPanel { Chats, Contacts, Calls, Search, Media, Settings };

// One entry of the navigation rail. `title` is at once the value of Store::section that
// selects it and the English key of its tooltip.
struct WorkspaceSection {
    QString title;
    QString symbol;
    SectionPanel panel;
};

// The rail's entries, in rail order.
const QList<WorkspaceSection>& workspaceSections();

// The panel a value of Store::section shows: the entry whose title equals it exactly (letter
// case included), and the settings for every other value.
SectionPanel sectionPanel(const QString& section);

// The entry of `panel`.
const WorkspaceSection& workspaceSection(SectionPanel panel);

} // namespace nerio
