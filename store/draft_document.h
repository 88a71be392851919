#pragma once

#include "services/row.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace nerio {

// The stored composer draft of one conversation (one JSON object, sealed by HistoryStore):
//   "text"      the composer text exactly as typed
//   "files"     the pending attachments' file rows, keys included, in composer order
//   "revision"  a UUID in upper-case 36-character form naming this version of the draft
// Members are read leniently ("text" only as a text, "files" only as an array of objects);
// members it does not know are kept.
class DraftDocument {
public:
    DraftDocument() = default;
    explicit DraftDocument(QJsonObject stored)
        : m_stored(std::move(stored)) {}

    // The whole draft of the live composer.
    static DraftDocument of(const QString& text, const QList<Row>& files, const QUuid& revision);

    const QJsonObject& toJson() const noexcept { return m_stored; }

    QString text() const;
    void setText(const QString& text);

    QList<Row> files() const;
    void setFiles(const QList<Row>& files);

    // The stored "revision" when it is a text, else empty; sends compare it as text.
    QString revisionText() const;
    // The revision when it is a text that reads as a UUID, else nothing.
    std::optional<QUuid> revision() const;
    void setRevision(const QUuid& revision);

    // The draft after a send from `sentRevision` that took the composer text `sentText`
    // (nothing: a send that left the text alone) and carried `sentFileIds`. The text empties
    // when the stored revision is still `sentRevision`, else loses the sent text by
    // textAfterSend(); the sent files leave the file list; the revision becomes `newRevision`.
    void markSent(const QUuid& sentRevision, const std::optional<QString>& sentText,
                  const QList<qint64>& sentFileIds, const QUuid& newRevision);

    // What stays of a draft that was edited while `sentText` was on its way: when it still
    // begins with the sent text, only what was typed after it; any other edit keeps it whole.
    static QString textAfterSend(const QString& draft, const QString& sentText);

    // The text form of a revision: 36 upper-case characters without braces.
    static QString revisionString(const QUuid& revision);

private:
    QJsonObject m_stored;
};

} // namespace nerio
