#pragma once

#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>

namespace nerio {

class AppSettings;

// The conversations the list shows, in the order of its source (a ConversationListModel):
// the normal list shows the rows that are not archived for the signed-in user, the archive
// exactly those that are; a query keeps the rows whose name contains it, letter case aside by
// the case rules of the chosen language (full folding; Turkish dotted and dotless i).
// The archive list is read again whenever the setting changes.
class ConversationFilter : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool archiveOpen READ archiveOpen WRITE setArchiveOpen NOTIFY archiveOpenChanged)

public:
    // `settings` must outlive the filter.
    explicit ConversationFilter(AppSettings& settings, QObject* parent = nullptr);

    // Used as typed: nothing is trimmed.
    QString query() const { return m_query; }
    void setQuery(const QString& query);

    bool archiveOpen() const { return m_archiveOpen; }
    void setArchiveOpen(bool open);

    // The signed-in user whose archive keys count; 0 when nobody is signed in.
    qint64 user() const { return m_user; }
    void setUser(qint64 user);

signals:
    void queryChanged(const QString& query);
    void archiveOpenChanged(bool open);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    void foldQuery();
    void readArchive();

    AppSettings& m_settings;
    QString m_query;
    QString m_foldedQuery; // in the case rules of the chosen language
    bool m_archiveOpen = false;
    qint64 m_user = 0;
    QSet<QString> m_archived;
};

} // namespace nerio
