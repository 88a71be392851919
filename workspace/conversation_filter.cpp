/*
 * Decides row by row which conversations are shown, from three inputs: the archive keys in the
 * settings, the signed-in user and the typed query. Each change updates the stored input first and
 * then invalidates the filter, because filterAcceptsRow reads those members as they stand.
 */
#include "conversation_filter.h"

#include "conversation_list_model.h"
#include "services/app_settings.h"
#include "services/text_folding.h"

namespace nerio {

ConversationFilter::ConversationFilter(AppSettings& settings, QObject* parent)
    : QSortFilterProxyModel(parent)
    , m_settings(settings) {
    setDynamicSortFilter(true);
    readArchive();
    connect(&m_settings, &AppSettings::archivedChatsChanged, this,
            &ConversationFilter::readArchive);
    connect(&m_settings, &AppSettings::languageChanged, this, [this] {
        // Names are folded with the current language while filtering, so the query must be folded
        // anew before the rows are tested.
        foldQuery();
        invalidateFilter();
    });
}

void ConversationFilter::foldQuery() {
    m_foldedQuery = foldedCase(m_query, m_settings.language());
}

void ConversationFilter::setQuery(const QString& query) {
    if (query == m_query)
        return;
    m_query = query;
    foldQuery();
    invalidateFilter();
    emit queryChanged(m_query);
}

void ConversationFilter::setArchiveOpen(bool open) {
    if (open == m_archiveOpen)
        return;
    m_archiveOpen = open;
    invalidateFilter();
    emit archiveOpenChanged(m_archiveOpen);
}

void ConversationFilter::setUser(qint64 user) {
    if (user == m_user)
        return;
    m_user = user;
    invalidateFilter();
}

void ConversationFilter::readArchive() {
    const QStringList keys = parseArchiveKeys(m_settings.archivedChats());
    // A set drops duplicate keys and keeps the lookup made for each row fast.
    m_archived = QSet<QString>(keys.begin(), keys.end());
    invalidateFilter();
}

bool ConversationFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QModelIndex row = sourceModel()->index(sourceRow, 0, sourceParent);
    const qint64 id = row.data(ConversationListModel::IdRole).toLongLong();
    // A row passes when both sides agree: archived with the archive open, or not archived with it
    // closed. The key includes the user, so changing users can change the result.
    if (m_archived.contains(archiveKey(m_user, id)) != m_archiveOpen)
        return false;
    // The match may lie anywhere in the name: "eam" keeps "Team".
    return m_query.isEmpty() ||
           foldedCase(row.data(Qt::DisplayRole).toString(), m_settings.language())
               .contains(m_foldedQuery);
}

} // namespace nerio
