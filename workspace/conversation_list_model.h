#pragma once

#include "services/confusable_names.h"
#include "services/row.h"

#include <QAbstractListModel>
#include <QList>

#include <optional>

namespace nerio {

// The conversation rows of the store, one list row each in the store's order, identified by
// the conversation id. A new list is merged in by id: rows that stayed keep their place in
// the view and only change in place, so selection, scroll position and hover survive every
// refresh. The model is never reset.
class ConversationListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1, // qint64
        AvatarPathRole,            // QString: the row's "avatar_url"
        GroupRole,                 // bool: "type" is exactly "group"
        UnreadRole,                // qint64: "unread_count"
        SelectedRole,              // bool: the row is the open conversation
    };

    explicit ConversationListModel(QObject* parent = nullptr);

    // Qt::DisplayRole gives the row's display name, Row::name(), followed by its @username
    // where another row's name reads alike (distinguishedName()).
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Row>& rows() const { return m_rows; }
    // The list row of `conversation`, -1 when it is not listed.
    int rowOf(qint64 conversation) const;

    // Makes the model hold `rows`: rows gone are removed, new ones inserted, moved ones moved
    // and changed ones updated; rows that are equal stay untouched. Rows that are the objects
    // the model holds already (copies sharing their data) are passed over at the cost of a
    // pointer comparison.
    void setRows(const QList<Row>& rows);

    // Marks the open conversation.
    std::optional<qint64> selected() const { return m_selected; }
    void setSelected(std::optional<qint64> conversation);

private:
    // Whether a name may have changed: a row came, went or was renamed.
    bool mergeRows(const QList<Row>& rows);
    void removeMissing(const QList<qint64>& ids);
    // Whether the row's name changed.
    bool updateRow(int row, const Row& value);
    void announceRow(int row);

    QList<Row> m_rows;
    QList<qint64> m_ids; // Row::id() of each row, kept beside it
    LookAlikeNames m_sharedNames;
    std::optional<qint64> m_selected;
};

} // namespace nerio
