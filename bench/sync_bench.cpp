// Times a conversation of 5,000 stored messages from 20 senders:
//  - open: read its history file and render every message with a fresh key cache, as the
//    store does (in pieces on its workers), checked against the same on one thread;
//  - poll: merge a page of 50 new messages into the loaded document and render what is new,
//    with the key cache warm;
// beside two floors of each. The floor: reading and unsealing the file, one key agreement per
// distinct sender and one AES-GCM open per message (for the poll, one open per new message).
// The format floor adds what the stored formats make every reader do on top: parse the file's
// JSON, and open each message's wrapped content key before its text (two opens per message).
// Prints each time and its ratios.

#include "bench_support.h"
#include "services/crypto_box.h"
#include "services/history_store.h"
#include "services/message_crypto.h"
#include "store/history_document.h"
#include "store/message_rendering.h"
#include "store/payloads.h"
#include "store/store_rendering.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTextStream>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <limits>
#include <vector>

using namespace nerio;

namespace {

constexpr qint64 userId = 1;
constexpr qint64 conversation = 77;
// Ids start at 1000, so 5,000 stored rows take ids 1000 to 5999 and the 50 rows of the poll page
// take 6000 to 6049.
constexpr int storedCount = 5000;
constexpr int senderCount = 20;
constexpr int pollCount = 50;
// Each figure is the best of these rounds. The poll and its floors are repeated 10 times in a
// round, so their best is out of 70 runs.
constexpr int rounds = 7;
constexpr int pollRepeats = 10;

// What the floor needs of one message, taken out of its row beforehand.
struct MessageBox {
    // An index into `Fixture::senders`, not a sender's id. `openFormatFloor` also uses it to index
    // the key list it derives in the same order.
    qsizetype sender;
    // The content key in the clear, which lets the floor open the text with a single open.
    // `wrapped` holds the same key sealed under the sender's wrapping key, for the format floors.
    QByteArray contentKey;
    QByteArray wrapped;
    QByteArray box;
};

struct Fixture {
    bench::HistoryFolder history{userId};
    P256PrivateKey identity = P256PrivateKey::generateCompactRepresentable();
    std::vector<bench::Sender> senders;
    std::vector<MessageBox> stored;
    std::vector<MessageBox> polled;
    QList<Row> members;
    QList<Row> page;
    // A fixed seed, so the choice of senders, the sentences and which messages carry an attachment
    // repeat from run to run. Adding a draw anywhere shifts all the later ones and changes the
    // workload.
    QRandomGenerator random{20261217};
    qint64 nextId = 1000;

    // One server row from `sender`, sealed the way MessageCrypto::encrypt seals it.
    QJsonObject row(qsizetype senderIndex, std::vector<MessageBox>& boxes) {
        const bench::Sender& sender = senders[size_t(senderIndex)];
        const qint64 id = nextId++;
        QString text = bench::sentence(random, 2, 24);
        QJsonArray attachments;
        // `bounded(100)` gives 0 to 99, so 8 values in 100 pass: about 400 of the 5,000 stored
        // messages carry one attachment.
        if (random.bounded(100) < 8) {
            const QString name = QStringLiteral("IMG_%1.jpg").arg(id);
            attachments.append(
                QJsonObject{{QStringLiteral("id"), id},
                            {QStringLiteral("original_name"), name},
                            {QStringLiteral("mime_type"), QStringLiteral("image/jpeg")}});
            // The payload wraps the sentence together with the file's entry, so this must come
            // before the sealing below. Its id and name match those of the attachment listed in
            // the row. The 32 random bytes become 44 base64 characters, which makes these texts
            // longer to open than plain ones.
            text =
                MediaPayload{
                    text,
                    {MediaFile{id, QString::fromLatin1(crypto::randomBytes(32).toBase64()), name}},
                    std::nullopt}
                    .plaintext();
        }
        const bench::SealedText sealed = bench::seal(text, sender.wrappingKey);
        // The box is kept from the same sealing as the row, so the floors open exactly the
        // ciphertext that the renderer meets.
        boxes.push_back(MessageBox{senderIndex, sealed.contentKey, sealed.wrapped, sealed.box});
        QJsonObject row = sealed.fields;
        row.insert(QStringLiteral("id"), id);
        row.insert(QStringLiteral("conversation_id"), conversation);
        row.insert(QStringLiteral("sender_id"), sender.id);
        row.insert(QStringLiteral("sender_public_key"), sender.key.publicKeyText());
        row.insert(QStringLiteral("created_at"), QStringLiteral("2026-05-01 10:00:00"));
        row.insert(QStringLiteral("attachments"), attachments);
        return row;
    }
};

// Runs once, before anything is timed. The senders must exist before the first call of `row`,
// which indexes them, and the stored rows must be made before the page so that the page's ids are
// the newer ones.
void build(Fixture& fixture) {
    fixture.senders = bench::makeSenders(senderCount, 100, fixture.identity.publicKey());
    QJsonArray members{QJsonObject{{QStringLiteral("id"), userId},
                                   {QStringLiteral("display_name"), QStringLiteral("Me")}}};
    for (int i = 0; i < senderCount; ++i) {
        const bench::Sender& sender = fixture.senders[size_t(i)];
        members.append(QJsonObject{
            {QStringLiteral("id"), sender.id},
            {QStringLiteral("display_name"), QStringLiteral("Person %1").arg(i)},
            {QStringLiteral("devices"),
             QJsonArray{QJsonObject{{QStringLiteral("device_uid"), QStringLiteral("d%1").arg(i)},
                                    {QStringLiteral("public_key"), sender.key.publicKeyText()}}}},
        });
    }
    QJsonArray messages;
    for (int i = 0; i < storedCount; ++i)
        messages.append(fixture.row(fixture.random.bounded(senderCount), fixture.stored));
    // These rows go into the page and their boxes into `polled`. They are not saved, so the
    // history file lacks them and a merge finds all 50 new.
    for (int i = 0; i < pollCount; ++i)
        fixture.page.append(Row(fixture.row(fixture.random.bounded(senderCount), fixture.polled)));
    // `rows` reads a named field of a row, so the array is wrapped in an object under a throwaway
    // name to get it as a list of rows.
    fixture.members = Row(QJsonObject{{QStringLiteral("m"), members}}).rows(u"m");
    // After both loops `nextId` is 6050, so the cursor is 6050 - 1 - 50 = 5999, the id of the last
    // stored message: the state just before the page arrives.
    fixture.history.store->save(
        QJsonObject{{QStringLiteral("members"), members},
                    {QStringLiteral("messages"), messages},
                    {QStringLiteral("deletion_cursor"), 0},
                    {QStringLiteral("server_cursor"), fixture.nextId - 1 - pollCount}},
        conversation);
}

qint64 openFloor(const Fixture& fixture) {
    QElapsedTimer timer;
    timer.start();
    // The sizes of all results are added up so that the work is used and cannot be dropped as dead
    // code. The total is checked only after the time is taken.
    qsizetype opened = fixture.history.store->loadText(conversation).size();
    // One agreement per sender, 20 in all, however many messages each sent. The derived keys are
    // not needed below, because the content keys are already in the clear.
    for (const bench::Sender& sender : fixture.senders)
        opened += MessageCrypto::wrappingKey(fixture.identity, sender.key.publicKey()).size();
    for (const MessageBox& message : fixture.stored)
        opened += crypto::open(message.contentKey, message.box).size();
    const qint64 elapsed = timer.nsecsElapsed();
    if (opened == 0)
        qFatal("nothing opened");
    return elapsed;
}

// The same with the JSON parse of the file and both opens of every message.
qint64 openFormatFloor(const Fixture& fixture) {
    QElapsedTimer timer;
    timer.start();
    const QJsonDocument document =
        QJsonDocument::fromJson(fixture.history.store->loadText(conversation));
    qsizetype opened = document.object().size();
    std::vector<QByteArray> keys;
    // Kept in the order of `senders`, since `MessageBox::sender` indexes this list.
    for (const bench::Sender& sender : fixture.senders)
        keys.push_back(MessageCrypto::wrappingKey(fixture.identity, sender.key.publicKey()));
    for (const MessageBox& message : fixture.stored) {
        // The first open yields the key for the second, so the order is fixed: 10,000 opens for
        // 5,000 messages.
        const QByteArray contentKey = crypto::open(keys[size_t(message.sender)], message.wrapped);
        opened += crypto::open(contentKey, message.box).size();
    }
    const qint64 elapsed = timer.nsecsElapsed();
    if (opened == 0)
        qFatal("nothing opened");
    return elapsed;
}

// With `format` false this makes 50 opens, with true 100. The wrapping keys come ready from the
// fixture instead of being derived, to match a poll whose key cache is warm.
qint64 pollFloor(const Fixture& fixture, bool format) {
    QElapsedTimer timer;
    timer.start();
    qsizetype opened = 0;
    for (const MessageBox& message : fixture.polled) {
        const QByteArray contentKey =
            format
                ? crypto::open(fixture.senders[size_t(message.sender)].wrappingKey, message.wrapped)
                : message.contentKey;
        opened += crypto::open(contentKey, message.box).size();
    }
    const qint64 elapsed = timer.nsecsElapsed();
    if (opened == 0)
        qFatal("nothing opened");
    return elapsed;
}

struct Opened {
    qint64 nanoseconds = 0;
    // Filled by `openWhole` only; `open` leaves it zero, as it has no separate load step to time.
    qint64 loadNanoseconds = 0;
    HistoryDocument document;
    QList<ChatMessage> messages;
};

// The first showing of the conversation as the store does it: the file read and every row
// rendered on the store's workers, then the messages in order.
Opened open(const Fixture& fixture, MessageRenderer& renderer, QThreadPool& workers) {
    Opened result;
    QElapsedTimer timer;
    timer.start();
    OpenedHistory opened = openHistory(*fixture.history.store, conversation, renderer, workers);
    // Only the document is moved out; the entries, renderer and stamp of `opened` are still read
    // below.
    result.document = std::move(opened.document);
    result.messages.reserve(qsizetype(opened.entries.size()));
    for (const auto& [id, entry] : opened.entries)
        result.messages.append(entry.message);
    // Counted in the open's time. It also leaves `renderer` with warm keys, which the polls of the
    // same round in `main` depend on.
    if (opened.renderer) // the keys the store's renderer takes
        renderer.adoptKeys(*opened.renderer);
    result.nanoseconds = timer.nsecsElapsed();
    if (!opened.stamp)
        qFatal("the open did not keep the document");
    return result;
}

// The same on one thread: the file into the document, then every row rendered.
Opened openWhole(const Fixture& fixture, MessageRenderer& renderer) {
    Opened result;
    QElapsedTimer timer;
    timer.start();
    result.document = HistoryDocument(fixture.history.store->load(conversation));
    // The timer is not restarted here, so the total below includes the load: a 40 ms load and 60
    // ms of rendering give 40 and 100.
    result.loadNanoseconds = timer.nsecsElapsed();
    result.messages = renderer.render(result.document.messages(), result.document.members());
    result.nanoseconds = timer.nsecsElapsed();
    return result;
}

bool sameMessages(const QList<ChatMessage>& a, const QList<ChatMessage>& b) {
    // With both ends given, `std::equal` returns false for lists of different length instead of
    // reading past the shorter one. The same holds for the attachments, which are compared by
    // their JSON values.
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const ChatMessage& x, const ChatMessage& y) {
            return x.id == y.id && x.sender == y.sender && x.text == y.text && x.date == y.date &&
                   x.locked == y.locked &&
                   std::equal(x.attachments.begin(), x.attachments.end(), y.attachments.begin(),
                              y.attachments.end(),
                              [](const Row& r, const Row& s) { return r.value() == s.value(); });
        });
}

struct Polled {
    qint64 nanoseconds = 0;
    qsizetype rendered = 0;
    qsizetype locked = 0;
};

// A poll's page: merged by id into the loaded document, then only what changed rendered.
Polled poll(const Fixture& fixture, HistoryDocument document, MessageRenderer& renderer) {
    // `document` is the caller's copy, made before the timer starts. The merge changes this copy
    // alone, so the next repeat again finds the page's rows new.
    Polled result;
    QElapsedTimer timer;
    timer.start();
    const MessageChanges changes = document.merge(fixture.page, {});
    // Built once for the whole page, inside the timed part, and shared by every row rendered
    // below.
    const SenderKeys keys = renderer.senderKeys(fixture.members);
    QList<ChatMessage> fresh;
    fresh.reserve(changes.updated.size());
    // An id reported as updated must be in the merged document, because the lookup is dereferenced
    // without a check.
    for (const qint64 id : changes.updated)
        fresh.append(renderer.render(*document.message(id), keys));
    result.nanoseconds = timer.nsecsElapsed();
    result.rendered = fresh.size();
    result.locked = std::count_if(fresh.begin(), fresh.end(),
                                  [](const ChatMessage& message) { return message.locked; });
    return result;
}

QString milliseconds(qint64 nanoseconds) {
    // Three decimals, so 1,234,567 ns prints as "1.235 ms".
    return QString::number(double(nanoseconds) / 1e6, 'f', 3) + QStringLiteral(" ms");
}

QString ratio(qint64 time, qint64 floor) {
    // 30 ms against a floor of 20 ms prints as "1.50". The floor must not be zero.
    return QString::number(double(time) / double(floor), 'f', 2);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);

    Fixture fixture;
    build(fixture);
    const qint64 fileSize =
        QFileInfo(
            QDir(fixture.history.store->directory()).filePath(HistoryStore::fileName(conversation)))
            .size();
    out << "conversation: " << storedCount << " stored messages from " << senderCount
        << " senders, history file " << fileSize / 1024 << " KiB; poll page " << pollCount
        << " messages" << Qt::endl;

    QThreadPool workers; // as the store's
    workers.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    // Starts at the largest value so that the first measurement always replaces it.
    qint64 openBest = std::numeric_limits<qint64>::max();
    qint64 loadBest = openBest, wholeBest = openBest, openFloorBest = openBest,
           openFormatBest = openBest, pollBest = openBest, pollFloorBest = openBest,
           pollFormatBest = openBest, uncachedBest = openBest;
    qsizetype locked = 0;
    for (int round = 0; round < rounds; ++round) {
        // The floors are timed in the same round as the opens they are compared with, so a slow
        // spell of the machine is likelier to touch both.
        openFloorBest = std::min(openFloorBest, openFloor(fixture));
        openFormatBest = std::min(openFormatBest, openFormatFloor(fixture));
        // New in each round, so the open starts with an empty key cache. The polls further down
        // reuse this renderer once the open has filled it.
        MessageRenderer renderer(fixture.identity, userId);
        const Opened opened = open(fixture, renderer, workers);
        openBest = std::min(openBest, opened.nanoseconds);
        locked = std::count_if(opened.messages.begin(), opened.messages.end(),
                               [](const ChatMessage& message) { return message.locked; });

        // The same read whole on one thread gives the same document and messages.
        MessageRenderer single(fixture.identity, userId);
        const Opened whole = openWhole(fixture, single);
        wholeBest = std::min(wholeBest, whole.nanoseconds);
        loadBest = std::min(loadBest, whole.loadNanoseconds);
        if (whole.document.toJson() != opened.document.toJson() ||
            !sameMessages(whole.messages, opened.messages))
            qFatal("the open in pieces differs from the whole one");

        // A poll is short: several of each per round.
        for (int repeat = 0; repeat < pollRepeats; ++repeat) {
            pollFloorBest = std::min(pollFloorBest, pollFloor(fixture, false));
            pollFormatBest = std::min(pollFormatBest, pollFloor(fixture, true));
            const Polled polled = poll(fixture, opened.document, renderer);
            pollBest = std::min(pollBest, polled.nanoseconds);
            // All 50 rows must come back rendered and readable, otherwise the time would be that
            // of a smaller job.
            if (polled.rendered != pollCount || polled.locked != 0)
                qFatal("the poll rendered the wrong messages");
        }

        // Rounds 0 and 1 only, so this figure is the best of two runs, not of seven.
        if (round < 2) { // the same open without the cache, for comparison
            MessageRenderer uncached(fixture.identity, userId, MessageRenderer::KeyCaching::None);
            uncachedBest = std::min(uncachedBest, openWhole(fixture, uncached).nanoseconds);
        }
    }
    if (locked != 0)
        qFatal("messages failed to open");

    out << "open floor (read + unseal file, " << senderCount << " key agreements, " << storedCount
        << " AES-GCM opens): " << milliseconds(openFloorBest) << Qt::endl;
    out << "open format floor (+ JSON parse, 2 opens per message): " << milliseconds(openFormatBest)
        << Qt::endl;
    out << "open (read in pieces and render all on " << workers.maxThreadCount()
        << " threads, as the store does): " << milliseconds(openBest) << Qt::endl;
    // Each ratio divides one best time by another, and the two may come from different rounds.
    out << "    OPEN RATIO to floor " << ratio(openBest, openFloorBest) << ", to format floor "
        << ratio(openBest, openFormatBest) << Qt::endl;
    out << "open on one thread (HistoryStore load + render all): " << milliseconds(wholeBest)
        << "  [of which load and JSON parse " << milliseconds(loadBest) << "]; ratio to floor "
        << ratio(wholeBest, openFloorBest) << Qt::endl;
    out << "open on one thread without the key cache: " << milliseconds(uncachedBest)
        << "  ratio to floor " << ratio(uncachedBest, openFloorBest) << Qt::endl;
    out << "poll floor (" << pollCount << " AES-GCM opens): " << milliseconds(pollFloorBest)
        << ", format floor (2 opens each): " << milliseconds(pollFormatBest) << Qt::endl;
    out << "poll (merge " << pollCount << " + render them, cache warm): " << milliseconds(pollBest)
        << Qt::endl;
    out << "    POLL RATIO to floor " << ratio(pollBest, pollFloorBest) << ", to format floor "
        << ratio(pollBest, pollFormatBest) << Qt::endl;
    // Printed for the reader to compare. The ratios do not affect the exit code; only the `qFatal`
    // checks end the run early.
    out << "target: ratio at most 2" << Qt::endl;
    return 0;
}
