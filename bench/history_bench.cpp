// Times the offline history search over a history of 500 conversations with 200 messages
// each, beside the floor: the cryptographic work the scan cannot avoid (opening every file
// and every message box, one key agreement per message). Prints messages per second and the
// ratio of each search to the floor.

#include "bench_support.h"
#include "services/crypto_box.h"
#include "services/history_search.h"
#include "services/message_crypto.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>
#include <vector>

using namespace nerio;

namespace {

// With 200 messages each this makes 100,000 messages, all of which are also kept in memory as work
// for the floor.
constexpr int conversationCount = 500;
constexpr int messagesPerConversation = 200;
// Must be at least the largest member count, 5, or the draw of distinct members in build() would
// never end.
constexpr int peopleCount = 24;
constexpr int rounds = 2;

// What the floor needs of one message, taken out of the stored row beforehand.
struct MessageWork {
    // Kept as text and not as a derived key, so every floor round does the key agreement again.
    QString senderKey;
    QByteArray wrapped;
    QByteArray box;
};

// Everything the measurements read. build() fills the store, names, work and messageCount once;
// floorNanoseconds() and search() then take it as const, so each round sees the same history.
struct Fixture {
    bench::HistoryFolder history{1};
    P256PrivateKey identity = P256PrivateKey::generateCompactRepresentable();
    HistorySearch::Names names;
    std::vector<MessageWork> work;
    qint64 messageCount = 0;
};

void build(Fixture& fixture) {
    // The fixed seed repeats the choices made here from run to run. The identity is generated
    // anew, so the sealed bytes still differ.
    QRandomGenerator random(20240501);
    const std::vector<bench::Sender> people =
        bench::makeSenders(peopleCount, 100, fixture.identity.publicKey());
    // Runs on across conversations, so the ids are unique from 1 to 100,000.
    qint64 messageId = 1;
    for (int conversation = 1; conversation <= conversationCount; ++conversation) {
        fixture.names.titles.insert(conversation, QStringLiteral("Chat %1").arg(conversation));
        // The upper bound is excluded, so a conversation has 2 to 5 members.
        const int memberCount = int(random.bounded(2, 6));
        std::vector<int> memberIndexes;
        QJsonArray members;
        // Draws until enough different people are found; someone already picked is skipped and
        // drawn again.
        while (int(memberIndexes.size()) < memberCount) {
            const int person = int(random.bounded(peopleCount));
            if (std::find(memberIndexes.begin(), memberIndexes.end(), person) !=
                memberIndexes.end())
                continue;
            memberIndexes.push_back(person);
            members.append(QJsonObject{
                {QStringLiteral("id"), people[size_t(person)].id},
                {QStringLiteral("display_name"), QStringLiteral("Person %1").arg(person)},
                {QStringLiteral("public_key"), people[size_t(person)].key.publicKeyText()},
            });
        }
        QJsonArray messages;
        for (int index = 0; index < messagesPerConversation; ++index, ++messageId) {
            // Senders come from the members just drawn, so every sender has an entry with a public
            // key in the saved members.
            const int person = memberIndexes[size_t(random.bounded(memberCount))];
            QString text = bench::sentence(random, 3, 30);
            // A rare word in about one message of a thousand.
            if (random.bounded(1000) == 0)
                text += QStringLiteral(" zeppelin");
            QJsonArray attachments;
            // Of 100 values, 0 to 3 give a file with text, 4 to 7 a file without text, 8 and 9 a
            // location, and the rest plain text. Kinds 4 to 9 discard the sentence made above,
            // with the rare word if it had one, so about 94 messages in 100,000 keep that word.
            const quint32 kind = random.bounded(100);
            if (kind < 8) {
                const QString name = QStringLiteral("IMG_%1.jpg").arg(messageId);
                // The id and name stand both in the row's open attachment list and inside the
                // sealed text.
                attachments.append(QJsonObject{{QStringLiteral("id"), messageId},
                                               {QStringLiteral("original_name"), name}});
                text = QStringLiteral("nrmedia1:") +
                       QString::fromUtf8(
                           QJsonDocument(QJsonObject{
                                             {QStringLiteral("text"), kind < 4 ? text : QString()},
                                             {QStringLiteral("files"),
                                              QJsonArray{QJsonObject{
                                                  {QStringLiteral("id"), messageId},
                                                  {QStringLiteral("key"), QStringLiteral("AAAA")},
                                                  {QStringLiteral("name"), name}}}},
                                         })
                               .toJson(QJsonDocument::Compact));
            } else if (kind < 10) {
                // The sentence is put into the JSON unescaped, so it must contain no quotes,
                // backslashes or control characters.
                text = QStringLiteral(
                           "nrloc1:{\"latitude\":51.5072,\"longitude\":-0.1276,\"text\":\"") +
                       bench::sentence(random, 1, 4) + QStringLiteral("\"}");
            }
            const bench::Sender& sender = people[size_t(person)];
            const bench::SealedText sealed = bench::seal(text, sender.wrappingKey);
            // Starts from the sealed fields and adds the ones stored beside them.
            QJsonObject row = sealed.fields;
            row.insert(QStringLiteral("id"), messageId);
            row.insert(QStringLiteral("sender_id"), sender.id);
            row.insert(QStringLiteral("conversation_id"), conversation);
            row.insert(QStringLiteral("created_at"), QStringLiteral("2024-05-01 10:00:00"));
            row.insert(QStringLiteral("attachments"), attachments);
            messages.append(row);

            // These are the same boxes that went into the row, so the floor opens exactly what the
            // scan finds in the store.
            fixture.work.push_back(
                MessageWork{sender.key.publicKeyText(), sealed.wrapped, sealed.box});
        }
        // By now messageId is one past the last message, so the cursor is the last id used: 200
        // after the first conversation, 400 after the second.
        fixture.history.store->save(QJsonObject{{QStringLiteral("members"), members},
                                                {QStringLiteral("messages"), messages},
                                                {QStringLiteral("cursor"), messageId - 1}},
                                    conversation);
        fixture.messageCount += messagesPerConversation;
    }
}

// The work no scan can skip: read and open every file, and per message one key agreement
// with its derivation and the two box openings.
qint64 floorNanoseconds(const Fixture& fixture) {
    QElapsedTimer timer;
    timer.start();
    // Adding up the opened sizes uses every result, so the compiler cannot drop the work, and
    // gives the check at the end something to test.
    qsizetype opened = 0;
    for (int conversation = 1; conversation <= conversationCount; ++conversation) {
        opened += fixture.history.store->loadText(conversation).size();
    }
    for (const MessageWork& message : fixture.work) {
        // Derived for each message although there are at most 24 different senders, which makes
        // 100,000 agreements in a round.
        const QByteArray key = MessageCrypto::wrappingKey(fixture.identity, message.senderKey);
        // The first opening gives the content key, which the second needs to open the message
        // itself.
        const QByteArray contentKey = crypto::open(key, message.wrapped);
        opened += crypto::open(contentKey, message.box).size();
    }
    // Read before the check so that only the work is timed.
    const qint64 elapsed = timer.nsecsElapsed();
    if (opened == 0)
        qFatal("nothing opened");
    return elapsed;
}

// Keeps the results with their time, so the hit counts printed belong to the round whose time is
// shown.
struct SearchFigures {
    qint64 nanoseconds = 0;
    HistorySearchResults results;
};

SearchFigures search(const Fixture& fixture, const QString& query) {
    QElapsedTimer timer;
    timer.start();
    SearchFigures figures;
    // Taking the raw key out of the identity falls within the timed part; one such call is tiny
    // beside a scan of the whole history.
    figures.results = HistorySearch::scan(
        *fixture.history.store, fixture.identity.rawRepresentation(), fixture.names, query);
    figures.nanoseconds = timer.nsecsElapsed();
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);

    Fixture fixture;
    // The build time is only printed and enters no ratio.
    QElapsedTimer buildTimer;
    buildTimer.start();
    build(fixture);
    out << "history: " << conversationCount << " conversations x " << messagesPerConversation
        << " messages = " << fixture.messageCount << " messages, built in " << buildTimer.elapsed()
        << " ms" << Qt::endl;

    // Best of a few rounds each, interleaved so that all three see the same machine state.
    qint64 floor = std::numeric_limits<qint64>::max();
    SearchFigures rare, often;
    // The largest value lets the first round replace all three figures, so the results are filled
    // as soon as one round has run.
    rare.nanoseconds = often.nanoseconds = std::numeric_limits<qint64>::max();
    for (int round = 0; round < rounds; ++round) {
        floor = std::min(floor, floorNanoseconds(fixture));
        const SearchFigures rareRound = search(fixture, QStringLiteral("zeppelin"));
        if (rareRound.nanoseconds < rare.nanoseconds)
            rare = rareRound;
        const SearchFigures oftenRound = search(fixture, QStringLiteral("the"));
        if (oftenRound.nanoseconds < often.nanoseconds)
            often = oftenRound;
    }

    // For example, 100,000 messages in 2,000,000,000 ns are 50,000 messages a second.
    const auto perSecond = [&](qint64 nanoseconds) {
        return double(fixture.messageCount) * 1e9 / double(nanoseconds);
    };
    // Reads the final floor by reference, so it may be called only after the rounds. A search of
    // 1500 ms against a floor of 1000 ms prints 1.500, and the floor's own line prints 1.000. The
    // field width is set back to 0 after the name, because it would otherwise pad every later item
    // as well.
    const auto line = [&](const char* name, qint64 nanoseconds) {
        out << qSetFieldWidth(34) << Qt::left << name << qSetFieldWidth(0)
            << QString::number(double(nanoseconds) / 1e6, 'f', 1) << " ms, "
            << QString::number(perSecond(nanoseconds), 'f', 0) << " messages/s, ratio to floor "
            << QString::number(double(nanoseconds) / double(floor), 'f', 3) << Qt::endl;
    };
    line("floor (crypto only):", floor);
    line("search, rare match (\"zeppelin\"):", rare.nanoseconds);
    // The counts and flags show whether the scan covered the whole history, which matters when
    // comparing its time with the floor.
    out << "    " << rare.results.hits.size() << " hits, limited "
        << (rare.results.limited ? "yes" : "no") << ", incomplete "
        << (rare.results.incomplete ? "yes" : "no") << Qt::endl;
    line("search, frequent match (\"the\"):", often.nanoseconds);
    out << "    " << often.results.hits.size() << " hits, limited "
        << (often.results.limited ? "yes" : "no") << ", incomplete "
        << (often.results.incomplete ? "yes" : "no") << Qt::endl;
    // The target is printed for the reader to compare; the exit status does not depend on it.
    out << "target: ratio at most 1.5" << Qt::endl;
    return 0;
}
