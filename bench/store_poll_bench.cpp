// The GUI thread's share of the store's message sync on conversations of 5,000 and 50,000
// stored messages from 20 senders, composed of the calls the store makes on that thread:
//  - first open: the history read and rendered on the store's workers (not the GUI thread),
//    then taken in and shown there;
//  - poll with N new messages: the stored copy shown again, again after the member list,
//    then the page read into the document and saved when it changed anything (the save only
//    hands the document to the history cache's writer thread; the poll waits for the write
//    without holding the GUI thread), then the stored copy read again and shown (reads that
//    unseal the file only when another writer changed it, renders that decrypt only the new
//    rows);
//  - each publication taken in by the message list's model, as the conversation screen takes
//    it (the list view's layout and painting are chat_view_bench's).
// Prints each against its budget, which does not grow with the stored history: 1 ms plus
// 0.1 ms per new message; and the write off the GUI thread.

#include "bench_support.h"

#include "conversation/message_list_model.h"

#include "services/crypto_box.h"
#include "services/history_store.h"
#include "store/history_document.h"
#include "store/message_rendering.h"
#include "store/message_sync.h"
#include "store/store_history_cache.h"
#include "store/store_rendering.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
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
constexpr int senderCount = 20;

// What a poll may cost on the GUI thread.
double budgetMilliseconds(int newCount) {
    return 1.0 + 0.1 * newCount;
}

struct Fixture {
    explicit Fixture(int stored)
        : storedCount(stored) {}

    const int storedCount;
    bench::HistoryFolder history{userId};
    P256PrivateKey identity = P256PrivateKey::generateCompactRepresentable();
    std::vector<bench::Sender> senders;
    QJsonArray members;
    QJsonArray stored;
    QRandomGenerator random{20261217};
    qint64 nextId = 1000;

    QJsonObject row() {
        const bench::Sender& sender = senders[size_t(random.bounded(senderCount))];
        QJsonObject row = bench::seal(bench::sentence(random, 2, 24), sender.wrappingKey).fields;
        row.insert(QStringLiteral("id"), nextId++);
        row.insert(QStringLiteral("sender_id"), sender.id);
        row.insert(QStringLiteral("sender_public_key"), sender.key.publicKeyText());
        row.insert(QStringLiteral("created_at"), QStringLiteral("2026-05-01 10:00:00"));
        row.insert(QStringLiteral("attachments"), QJsonArray());
        return row;
    }

    void reset() const {
        history.store->save({{QStringLiteral("members"), members},
                             {QStringLiteral("messages"), stored},
                             {QStringLiteral("server_cursor"), storedCount + 999}},
                            conversation);
    }
};

void build(Fixture& fixture) {
    fixture.senders = bench::makeSenders(senderCount, 100, fixture.identity.publicKey());
    fixture.members.append(QJsonObject{{QStringLiteral("id"), userId}});
    for (const bench::Sender& sender : fixture.senders) {
        fixture.members.append(QJsonObject{
            {QStringLiteral("id"), sender.id},
            {QStringLiteral("public_key"), sender.key.publicKeyText()},
        });
    }
    for (int i = 0; i < fixture.storedCount; ++i)
        fixture.stored.append(fixture.row());
}

QList<Row> rows(const QJsonArray& array) {
    return Row(QJsonObject{{QStringLiteral("r"), array}}).rows(u"r");
}

// What the store keeps for its thread: the renderer with its key cache, the rendered messages
// and the history documents; and its workers.
struct Session {
    Session(const Fixture& fixture)
        : renderer(fixture.identity, userId) {
        workers.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    }

    MessageRenderer renderer;
    RenderedMessages rendered;
    HistoryDocumentCache documents;
    QThreadPool workers;
    MessageListModel model; // the conversation screen's rows
};

struct Timed {
    qint64 gui = 0;   // on the GUI thread
    qint64 other = 0; // on the workers or the writer, while the GUI thread is free
    qint64 model = 0; // of `gui`, the model taking the publications in
};

// `messages` published: the model takes them in.
void publish(const ChatMessageList& messages, Session& session, Timed& timed) {
    QElapsedTimer timer;
    timer.start();
    session.model.setMessages(messages);
    timed.model += timer.nsecsElapsed();
}

// The stored copy shown, as the store shows it before and after the member list.
qsizetype show(const Fixture& fixture, Session& session, Timed& timed) {
    const HistoryDocument document = session.documents.load(*fixture.history.store, conversation);
    const ChatMessageList shown =
        session.rendered.render(conversation, document.rows(), document.members(), session.renderer,
                                session.documents.version());
    publish(shown, session, timed);
    return shown.size();
}

Timed firstOpen(const Fixture& fixture, Session& session) {
    const HistoryStore& history = *fixture.history.store;
    QElapsedTimer timer;
    timer.start();
    OpenedHistory opened = openHistory(history, conversation, session.renderer, session.workers);
    Timed timed;
    timed.other = timer.nsecsElapsed();
    timer.restart();
    const QList<Row> members = opened.document.members();
    const std::optional<quint64> source =
        session.documents.adopt(history, conversation, std::move(opened.document), *opened.stamp);
    session.rendered.adopt(conversation, std::move(opened.entries), source, members);
    if (opened.renderer)
        session.renderer.adoptKeys(*opened.renderer);
    if (show(fixture, session, timed) != fixture.storedCount ||
        session.model.rowCount() != fixture.storedCount)
        qFatal("the open showed the wrong messages");
    timed.gui = timer.nsecsElapsed();
    return timed;
}

Timed poll(const Fixture& fixture, const MessagePage& page, Session& session) {
    const QList<Row> people = rows(fixture.members);
    const HistoryStore& history = *fixture.history.store;
    Timed timed;
    QElapsedTimer timer;
    timer.start();
    show(fixture, session, timed);
    show(fixture, session, timed);
    HistoryDocument document = session.documents.load(history, conversation);
    const quint64 base = session.documents.version();
    const MessagePaging paging(conversation, MessagePaging::Kind::Ordinary, document);
    const qint64 serverCursor = document.serverCursor();
    const MessageChanges changes = paging.apply(page, people, document);
    quint64 merged = base;
    if (!changes.isEmpty() || document.serverCursor() != serverCursor) {
        session.documents.save(history, document, conversation);
        merged = session.documents.version();
        timed.gui += timer.nsecsElapsed();
        timer.restart();
        QFuture<void> saved = session.documents.saved(history, conversation);
        saved.waitForFinished();
        QCoreApplication::processEvents(); // where the cache hears of the write
        timed.other = timer.nsecsElapsed();
        timer.restart();
    }
    const HistoryDocument stored = session.documents.load(history, conversation);
    const quint64 source = session.documents.version();
    std::optional<RenderedMessages::Since> since;
    if (source == merged)
        since = RenderedMessages::Since{base, changes.updated + changes.removed};
    const ChatMessageList shown = session.rendered.render(conversation, stored.rows(), people,
                                                          session.renderer, source, since);
    publish(shown, session, timed);
    timed.gui += timer.nsecsElapsed();
    if (shown.size() != fixture.storedCount + page.messages.size() ||
        (!page.messages.isEmpty() && shown.last().locked) ||
        session.model.rowCount() != shown.size())
        qFatal("the poll showed the wrong messages");
    return timed;
}

double milliseconds(qint64 nanoseconds) {
    return double(nanoseconds) / 1e6;
}

void measure(int storedCount, const QList<int>& newCounts, int rounds, QTextStream& out) {
    Fixture fixture(storedCount);
    build(fixture);
    out << "conversation: " << storedCount << " stored messages from " << senderCount << " senders"
        << Qt::endl;

    Timed openBest{std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()};
    for (int round = 0; round < rounds; ++round) {
        fixture.reset();
        Session session(fixture);
        const Timed timed = firstOpen(fixture, session);
        openBest.gui = std::min(openBest.gui, timed.gui);
        openBest.other = std::min(openBest.other, timed.other);
    }
    out << "  first open: " << milliseconds(openBest.gui) << " ms on the GUI thread, "
        << milliseconds(openBest.other) << " ms on the store's workers" << Qt::endl;

    {
        // The save alone, and the part of it before the file is written: both on the writer.
        fixture.reset();
        const HistoryStore& history = *fixture.history.store;
        const QJsonObject document = history.load(conversation);
        qint64 saveBest = std::numeric_limits<qint64>::max();
        qint64 sealBest = saveBest;
        for (int round = 0; round < rounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            const QByteArray sealed =
                crypto::seal(history.key(), QJsonDocument(document).toJson(QJsonDocument::Compact));
            sealBest = std::min(sealBest, timer.nsecsElapsed());
            if (sealed.isEmpty())
                qFatal("nothing sealed");
            timer.restart();
            history.save(document, conversation);
            saveBest = std::min(saveBest, timer.nsecsElapsed());
        }
        out << "  history file save (on the writer thread): " << milliseconds(saveBest)
            << " ms, of which " << milliseconds(sealBest) << " ms serialising and sealing"
            << Qt::endl;
    }
    out << "  GUI THREAD SHARE of a poll (budget: 1 ms + 0.1 ms per new message):" << Qt::endl;
    for (const int newCount : newCounts) {
        Timed best{std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max(),
                   std::numeric_limits<qint64>::max()};
        for (int round = 0; round < rounds; ++round) {
            fixture.reset();
            Session session(fixture);
            firstOpen(fixture, session); // the conversation is open already
            MessagePage page;
            const qint64 first = fixture.nextId;
            for (int i = 0; i < newCount; ++i)
                page.messages.append(Row(fixture.row()));
            fixture.nextId = first; // the same ids each round
            page.newestId = first + newCount - 1;
            const Timed timed = poll(fixture, page, session);
            best.gui = std::min(best.gui, timed.gui);
            best.other = std::min(best.other, timed.other);
            best.model = std::min(best.model, timed.model);
        }
        const double gui = milliseconds(best.gui);
        const double budget = budgetMilliseconds(newCount);
        out << "    " << storedCount << " stored, poll with " << newCount << " new: " << gui
            << " ms on the GUI thread, " << gui / budget << " x its budget of " << budget << " ms ("
            << (gui <= budget ? "within" : "OVER") << "), of which the model "
            << milliseconds(best.model) << " ms; "
            << (newCount > 0 ? milliseconds(best.other) : 0.0)
            << " ms writing on the writer thread meanwhile" << Qt::endl;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    measure(5000, {0, 1, 2, 4, 10, 50, 200}, 5, out);
    // Ten times the history: the same polls must cost the same.
    measure(50000, {0, 1, 10, 50}, 3, out);
    return 0;
}
