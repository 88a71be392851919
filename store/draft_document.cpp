/*
 * Keeps one draft as its JSON object and works on that object directly: the getters look a value
 * up at each call and the setters insert over it, so members without an accessor here survive an
 * edit. markSent() is built from these accessors and settles the draft after a send. Revisions are
 * compared as text, so setRevision() passes each one through revisionString() to give it a single
 * spelling.
 */
#include "draft_document.h"

#include <QJsonArray>

namespace nerio {

namespace {

const QString textKey = QStringLiteral("text");
const QString filesKey = QStringLiteral("files");
const QString revisionKey = QStringLiteral("revision");

} // namespace

DraftDocument DraftDocument::of(const QString& text, const QList<Row>& files,
                                const QUuid& revision) {
    DraftDocument draft;
    draft.setText(text);
    draft.setFiles(files);
    draft.setRevision(revision);
    return draft;
}

QString DraftDocument::text() const {
    const QJsonValue text = m_stored.value(textKey);
    return text.isString() ? text.toString() : QString();
}

void DraftDocument::setText(const QString& text) {
    m_stored.insert(textKey, text);
}

QList<Row> DraftDocument::files() const {
    return Row(m_stored).rows(filesKey);
}

void DraftDocument::setFiles(const QList<Row>& files) {
    QJsonArray array;
    for (const Row& file : files)
        array.append(file.value());
    m_stored.insert(filesKey, array);
}

QString DraftDocument::revisionText() const {
    const QJsonValue revision = m_stored.value(revisionKey);
    return revision.isString() ? revision.toString() : QString();
}

std::optional<QUuid> DraftDocument::revision() const {
    const QUuid revision = QUuid::fromString(revisionText());
    // fromString() answers text it cannot read with a null UUID, so a missing, mistyped or
    // malformed revision ends here.
    if (revision.isNull())
        return std::nullopt;
    return revision;
}

void DraftDocument::setRevision(const QUuid& revision) {
    m_stored.insert(revisionKey, revisionString(revision));
}

void DraftDocument::markSent(const QUuid& sentRevision, const std::optional<QString>& sentText,
                             const QList<qint64>& sentFileIds, const QUuid& newRevision) {
    if (sentText) {
        if (revisionText() == revisionString(sentRevision))
            setText(QString());
        else
            setText(textAfterSend(text(), *sentText));
    }
    QList<Row> kept = files();
    // Files are matched by id alone, so one attached while the send was under way stays, in its
    // place.
    kept.removeIf([&](const Row& file) { return sentFileIds.contains(file.id()); });
    setFiles(kept);
    // Comes last, because the comparison above needs the revision the draft had before.
    setRevision(newRevision);
}

QString DraftDocument::textAfterSend(const QString& draft, const QString& sentText) {
    if (sentText.isEmpty() || !draft.startsWith(sentText))
        return draft;
    // With "hello" sent, the draft "hello there" keeps " there", while "oh hello" stays whole.
    return draft.mid(sentText.size());
}

QString DraftDocument::revisionString(const QUuid& revision) {
    return revision.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace nerio
