// The GUI thread's share of the store's message sync on a conversation of 5,000 stored
// messages from 20 senders, composed of the calls the store makes on that thread:
//  - first open: the stored copy shown (document read, every row rendered);
//  - poll with N new messages: the stored copy shown again, again after the member list,
//    then the page read into the document, saved when it changed anything, and shown (three
//    reads, which unseal the file only when it changed, at most one save, three renders,
//    which decrypt only the new rows).
// Prints each against a frame (16.7 ms) per new message.

#include "bench_support.h"

#include "services/crypto_box.h"
#include "services/history_store.h"
#include "store/history_document.h"
#include "store/message_rendering.h"
#include "store/message_sync.h"
#include "store/store_history_cache.h"
#include "store/store_rendering.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

#include <algorithm>
#include <limits>
#include <vector>

using namespace nerio;

namespace {

constexpr qint64 userId = 1;
constexpr qint64 conversation = 77;
constexpr int storedCount = 5000;
constexpr int senderCount = 20;
constexpr int rounds = 5;
constexpr double frameMilliseconds = 1000.0 / 60.0;

struct Fixture {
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
    for (int i = 0; i < storedCount; ++i)
        fixture.stored.append(fixture.row());
}

QList<Row> rows(const QJsonArray& array) {
    return Row(QJsonObject{{QStringLiteral("r"), array}}).rows(u"r");
}

// What the store keeps for its thread: the renderer with its key cache, the rendered messages
// and the last document read.
struct Session {
    Session(const Fixture& fixture)
        : renderer(fixture.identity, userId) {}

    MessageRenderer renderer;
    RenderedMessages rendered;
    HistoryDocumentCache documents;
};

// The stored copy shown, as the store shows it before and after the member list.
qsizetype show(const Fixture& fixture, Session& session) {
    const HistoryDocument document = session.documents.load(*fixture.history.store, conversation);
    return session.rendered
        .render(conversation, document.messages(), document.members(), session.renderer,
                session.documents.version())
        .size();
}

qint64 firstOpen(const Fixture& fixture, Session& session) {
    QElapsedTimer timer;
    timer.start();
    if (show(fixture, session) != storedCount)
        qFatal("the open showed the wrong messages");
    return timer.nsecsElapsed();
}

qint64 poll(const Fixture& fixture, const MessagePage& page, Session& session) {
    const QList<Row> people = rows(fixture.members);
    const HistoryStore& history = *fixture.history.store;
    QElapsedTimer timer;
    timer.start();
    show(fixture, session);
    show(fixture, session);
    HistoryDocument document = session.documents.load(history, conversation);
    const quint64 base = session.documents.version();
    const MessagePaging paging(conversation, MessagePaging::Kind::Ordinary, document);
    const qint64 serverCursor = document.serverCursor();
    const MessageChanges changes = paging.apply(page, people, document);
    if (!changes.isEmpty() || document.serverCursor() != serverCursor)
        session.documents.save(history, document, conversation);
    const QList<ChatMessage> shown = session.rendered.render(
        conversation, document.messages(), people, session.renderer, session.documents.version(),
        RenderedMessages::Since{base, changes.updated + changes.removed});
    const qint64 elapsed = timer.nsecsElapsed();
    if (shown.size() != storedCount + page.messages.size() ||
        (!page.messages.isEmpty() && shown.last().locked))
        qFatal("the poll showed the wrong messages");
    return elapsed;
}

double milliseconds(qint64 nanoseconds) {
    return double(nanoseconds) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    Fixture fixture;
    build(fixture);
    out << "conversation: " << storedCount << " stored messages from " << senderCount << " senders"
        << Qt::endl;

    qint64 openBest = std::numeric_limits<qint64>::max();
    for (int round = 0; round < rounds; ++round) {
        fixture.reset();
        Session session(fixture);
        openBest = std::min(openBest, firstOpen(fixture, session));
    }
    out << "first open (on the worker in the store): " << milliseconds(openBest) << " ms"
        << Qt::endl;

    {
        // The save alone, and the part of it before the file is written.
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
        out << "history file save: " << milliseconds(saveBest) << " ms, of which "
            << milliseconds(sealBest) << " ms serialising and sealing" << Qt::endl;
    }
    for (const int newCount : {0, 1, 10, 50, 200}) {
        qint64 best = std::numeric_limits<qint64>::max();
        for (int round = 0; round < rounds; ++round) {
            fixture.reset();
            Session session(fixture);
            show(fixture, session); // the conversation is open already
            MessagePage page;
            const qint64 first = fixture.nextId;
            for (int i = 0; i < newCount; ++i)
                page.messages.append(Row(fixture.row()));
            fixture.nextId = first; // the same ids each round
            page.newestId = first + newCount - 1;
            best = std::min(best, poll(fixture, page, session));
        }
        const double budget = frameMilliseconds * std::max(newCount, 1);
        out << "poll with " << newCount << " new: " << milliseconds(best) << " ms on the GUI thread"
            << " (" << milliseconds(best) / std::max(newCount, 1) << " ms per new message; budget "
            << budget << " ms)" << Qt::endl;
    }
    return 0;
}
