/*
 * Searches the encrypted message history on disk by decrypting it message by message on a pool
 * thread. start() moves its inputs into a task that runs scan(), which walks the history folder,
 * matches folded text and attachment names, and keeps the hits with the highest message ids. A
 * file or message that cannot be read or attributed is skipped and marks the results incomplete,
 * whereas an error before the loop, or a cancellation, ends the scan and reaches the caller
 * through the future. The stop token is polled before each history file and each message.
 */
#include "history_search.h"

#include "crypto_box.h"
#include "errors.h"
#include "message_crypto.h"
#include "row.h"
#include "sender_keys.h"
#include "tasks.h"
#include "text_folding.h"
#include "visible_text.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPromise>
#include <QScopeGuard>
#include <QTextBoundaryFinder>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>

namespace nerio {
namespace {

constexpr QStringView mediaPrefix = u"nrmedia1:";
constexpr QStringView locationPrefix = u"nrloc1:";

// Call it outside the try blocks of scan(): their handlers turn an exception into a skipped item,
// which could swallow the cancellation.
void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw Cancelled();
}

// The conversation of a history file name: "<id>.encrypted" with the id written the way the
// store writes it (no sign, no leading zero) and at least 1. Anything else, drafts
// included, is not a history file; "+12" or "012" would be a second copy of conversation 12.
std::optional<qint64> conversationOf(const QFileInfo& file) {
    if (file.suffix() != HistoryStore::extension())
        return std::nullopt;
    // completeBaseName() cuts at the last dot only, so "12.draft.encrypted" gives "12.draft" and
    // fails the comparison below; baseName() would give "12" and let it pass as conversation 12.
    const QString stem = file.completeBaseName();
    const std::optional<qint64> id = parseDecimalInteger(stem);
    if (!id || *id < 1 || QString::number(*id) != stem)
        return std::nullopt;
    return id;
}

// The first `count` user-perceived characters of `text`.
QString firstCharacters(const QString& text, qsizetype count) {
    // size() counts UTF-16 units and a character takes at least one, so a text this short needs no
    // boundary search.
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype taken = 0; taken < count; ++taken)
        if (boundaries.toNextBoundary() < 0)
            return text;
    // The position is in UTF-16 units and lies on a character boundary, so no surrogate pair or
    // combining mark is cut off. With a count of 2, "e" plus a combining accent followed by "ab"
    // has boundaries at 2 and 3, and the first 3 units are kept.
    return text.left(boundaries.position());
}

// What a decrypted text is matched by: the text (of a media or location payload, its
// "text") and the attachment names.
struct Searchable {
    QString text;
    QStringList names;
};

// Starts from the plain text and the names in the message row, and adds to them when the text is a
// prefixed JSON payload. A payload that does not parse to an object stays searchable as it stands.
Searchable searchableOf(const QString& decrypted, const Row& message) {
    Searchable result{decrypted, {}};
    for (const Row& attachment : message.rows(u"attachments"))
        result.names.append(attachment.name());
    for (const QStringView prefix : {mediaPrefix, locationPrefix}) {
        if (!decrypted.startsWith(prefix))
            continue;
        const QJsonDocument payload =
            QJsonDocument::fromJson(QStringView(decrypted).mid(prefix.size()).toUtf8());
        if (!payload.isObject())
            continue;
        const Row body(payload.object());
        // Replaces the raw payload, so that a query cannot match JSON keys or coordinates and the
        // preview does not show them.
        result.text = body.string(u"text");
        for (const Row& file : body.rows(u"files")) {
            const QString name = file.string(u"name");
            // An empty name would leave a stray ", " in a preview joined from the names.
            if (!name.isEmpty())
                result.names.append(name);
        }
    }
    return result;
}

// `query` comes folded (foldedCase()); letter case counts for nothing, "ß" matching "SS".
bool matches(const Searchable& searchable, const QString& query) {
    if (foldedCase(searchable.text).contains(query))
        return true;
    return std::any_of(searchable.names.cbegin(), searchable.names.cend(),
                       [&](const QString& name) { return foldedCase(name).contains(query); });
}

// Highest message id first; hits with equal ids keep the order in which they were found.
void sortHits(QList<HistorySearchHit>& hits) {
    std::stable_sort(hits.begin(), hits.end(),
                     [](const auto& a, const auto& b) { return a.message() > b.message(); });
}

QStringList listFolder(const QString& path) {
    const QFileInfo folder(path);
    // QDir::entryList() returns an empty list for a folder it cannot read, which would look like a
    // search without hits, so these cases are turned into errors first.
    if (!folder.isDir())
        throw PlatformError(qt_error_string(folder.exists() ? ENOTDIR : ENOENT));
    if (!folder.isReadable())
        throw PlatformError(qt_error_string(EACCES));
    return QDir(path).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
}

} // namespace

HistorySearchHit::HistorySearchHit(qint64 conversation, qint64 message, QString title,
                                   QString sender, QString date, QString preview)
    : m_conversation(conversation)
    , m_message(message)
    , m_title(std::move(title))
    , m_sender(std::move(sender))
    , m_date(std::move(date))
    , m_preview(std::move(preview)) {
}

QString HistorySearchHit::id() const {
    // Conversation 12 and message 345 give "12-345"; the dash keeps it distinct from conversation
    // 123, message 45.
    return QString::number(m_conversation) + QLatin1Char('-') + QString::number(m_message);
}

HistorySearchResults HistorySearch::scan(const HistoryStore& history, const QByteArray& privateKey,
                                         const Names& names, const QString& query,
                                         std::stop_token stop) {
    const P256PrivateKey identity = P256PrivateKey::fromRawRepresentation(privateKey);
    const P256PublicKey ownKey = identity.publicKey();
    const QStringList entries = listFolder(history.directory());
    const QDir folder(history.directory());

    // Folded once here, because matches() folds only the texts it compares with.
    const QString folded = foldedCase(query);
    HistorySearchResults results;
    for (const QString& entry : entries) {
        const QFileInfo file(folder.filePath(entry));
        if (file.suffix() != HistoryStore::extension())
            continue;
        checkCancellation(stop);
        const std::optional<qint64> conversation = conversationOf(file);
        if (!conversation)
            continue;

        QJsonObject document;
        try {
            document = history.load(*conversation);
        } catch (const std::exception&) {
            // One unreadable file does not stop the search; the flag tells the caller that hits
            // may be missing.
            results.incomplete = true;
            continue;
        }
        const Row stored(std::move(document));
        const QList<Row> members = stored.rows(u"members");
        // Built anew for each conversation, from the members and remembered keys of its own
        // document, so a key known in one conversation does not vouch for a sender in another.
        const SenderKeys senders(members, history.userId(), ownKey,
                                 RememberedSenderKeys::ofDocument(stored.value()));
        const QList<Row> messages = stored.rows(u"messages");
        const LookAlikeNames sharedNames = names.shared + nerio::sharedNames(members);
        const auto titleFound = names.titles.constFind(*conversation);
        // A conversation without a known title is shown by its number, such as "#12".
        const QString title = titleFound != names.titles.cend()
                                  ? *titleFound
                                  : QLatin1Char('#') + QString::number(*conversation);

        for (const Row& message : messages) {
            checkCancellation(stop);
            const qint64 senderId = message.integer(u"sender_id");
            // Serves only the display name below; whether the message is accepted depends on
            // `senderKey` alone. A sender missing from the member list is shown as "#" and the id.
            const auto sender =
                std::find_if(members.cbegin(), members.cend(),
                             [&](const Row& member) { return member.id() == senderId; });
            // A key the member list does not register for the sender is not trusted: the row
            // could put words in someone else's mouth.
            const std::optional<QString> senderKey = senders.senderKey(message);
            if (!senderKey) {
                results.incomplete = true;
                continue;
            }

            QString decrypted;
            try {
                decrypted = MessageCrypto::decrypt(message, identity, *senderKey);
            } catch (const std::exception&) {
                results.incomplete = true;
                continue;
            }

            const Searchable searchable = searchableOf(decrypted, message);
            if (!matches(searchable, folded))
                continue;

            results.hits.append(HistorySearchHit(
                *conversation, message.id(), title,
                sender != members.cend() ? distinguishedName(*sender, sharedNames)
                                         : QLatin1Char('#') + QString::number(senderId),
                message.string(u"created_at"),
                firstCharacters(searchable.text.isEmpty()
                                    ? searchable.names.join(QStringLiteral(", "))
                                    : searchable.text,
                                previewLength)));
            // Trimming on each overflow keeps the list at `maxHits` or fewer and makes the result
            // independent of the unsorted folder order. With a limit of 2 and ids 5, 9 and 7
            // arriving, the sort gives 9, 7, 5 and 5 is dropped. Exactly `maxHits` hits do not
            // count as limited.
            if (results.hits.size() > maxHits) {
                sortHits(results.hits);
                results.hits.removeLast();
                results.limited = true;
            }
        }
    }
    // Still needed, since hits added without an overflow have not been sorted.
    sortHits(results.hits);
    return results;
}

HistorySearch::Job HistorySearch::start(HistoryStore history, QByteArray privateKey, Names names,
                                        QString query) {
    // The task's token and the returned Job share this stop state. Cancelling has to go through
    // it, because scan() looks at the token and not at the promise.
    std::stop_source stop;
    QFuture<HistorySearchResults> future =
        QtConcurrent::run([history = std::move(history), privateKey = std::move(privateKey),
                           names = std::move(names), query = std::move(query),
                           token = stop.get_token()](QPromise<HistorySearchResults>& promise) {
            // The global pool's threads outlive the scan, possibly until after the crypto
            // library has shut down at exit.
            const auto release = qScopeGuard(crypto::releaseThreadState);
            // Errors travel to the awaiting side as they were thrown.
            try {
                // The key objects are locals of scan(), so they are gone before the guard above
                // frees the library's state for this thread.
                promise.addResult(scan(history, privateKey, names, query, token));
            } catch (...) {
                promise.setException(std::current_exception());
            }
        });
    return Job(std::move(future), std::move(stop));
}

} // namespace nerio
