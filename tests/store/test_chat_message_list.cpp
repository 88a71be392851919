// The published messages of a conversation, shared between copies in runs: every copy reads as
// the ordered list it stands for, by position as by id, and a copy changed at a few ids still
// holds the other messages as the very objects the original holds.

#include "store/chat_message_list.h"

#include <QRandomGenerator>
#include <QTest>

#include <iterator>
#include <map>
#include <vector>

namespace nerio::test {

namespace {

ChatMessage message(qint64 id, const QString& text) {
    ChatMessage message;
    message.id = id;
    message.text = text;
    return message;
}

// `list` read every way a view reads it, against the map it should equal.
void verifyEqual(const ChatMessageList& list, const std::map<qint64, QString>& expected) {
    QCOMPARE(list.size(), qsizetype(expected.size()));
    QCOMPARE(list.isEmpty(), expected.empty());
    qsizetype index = 0;
    auto walked = list.begin();
    for (const auto& [id, text] : expected) {
        QCOMPARE(walked->id, id);
        QCOMPARE(walked->text, text);
        QCOMPARE(list[index].id, id);
        QCOMPARE(list.indexOf(id), index);
        QCOMPARE(list.lowerBound(id), index);
        QCOMPARE(list.find(id)->text, text);
        ++walked;
        ++index;
    }
    QVERIFY(walked == list.end());
    QCOMPARE(qsizetype(std::distance(list.rbegin(), list.rend())), list.size());
    if (expected.empty()) {
        QVERIFY(!list.firstId() && !list.lastId());
        return;
    }
    QCOMPARE(list.first().id, expected.begin()->first);
    QCOMPARE(list.last().id, expected.rbegin()->first);
    QCOMPARE(list.rbegin()->id, expected.rbegin()->first);
    // Between and beyond the ids.
    QCOMPARE(list.lowerBound(expected.rbegin()->first + 1), list.size());
    QCOMPARE(list.lowerBound(expected.begin()->first - 1), 0);
    QCOMPARE(list.indexOf(expected.rbegin()->first + 1), -1);
}

} // namespace

class ChatMessageListTest : public QObject {
    Q_OBJECT

private slots:
    void copiesKeepTheirOwnMessages_data();
    void copiesKeepTheirOwnMessages();
    void changesLeaveTheOtherMessagesShared();
    void builtFromAnyOrder();
};

void ChatMessageListTest::copiesKeepTheirOwnMessages_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("span"); // ids of the changes come from 0 to span

    QTest::newRow("empty, changes everywhere") << 0 << 3000;
    QTest::newRow("long history, changes at the end") << 3000 << 3300;
    QTest::newRow("long history, changes anywhere") << 3000 << 4000;
    QTest::newRow("few ids, many changes to each") << 40 << 60;
}

// Random puts and removals on copies taken along the way, each checked against a std::map
// that took the same changes.
void ChatMessageListTest::copiesKeepTheirOwnMessages() {
    QFETCH(int, stored);
    QFETCH(int, span);
    QRandomGenerator random(20261217);
    ChatMessageList list;
    std::map<qint64, QString> expected;
    for (int id = 1; id <= stored; ++id) {
        list.insertOrAssign(message(id, u"stored"_qs));
        expected.emplace(id, u"stored"_qs);
    }
    verifyEqual(list, expected);

    std::vector<std::pair<ChatMessageList, std::map<qint64, QString>>> copies;
    for (int step = 1; step <= 3000; ++step) {
        const qint64 id = random.bounded(span + 1);
        if (random.bounded(4) == 0) {
            QCOMPARE(list.erase(id), expected.erase(id) == 1);
        } else {
            const QString text = QString::number(step);
            list.insertOrAssign(message(id, text));
            expected.insert_or_assign(id, text);
        }
        if (step % 300 == 0)
            copies.emplace_back(list, expected);
    }
    verifyEqual(list, expected);
    for (const auto& [copy, itsMessages] : copies)
        verifyEqual(copy, itsMessages);
}

// What a poll does to a long conversation: one message deleted, one edited, one new at the
// end. Everything else the copy holds is what the original holds, object for object, so a
// view can pass over it by identity; the original still reads as it was.
void ChatMessageListTest::changesLeaveTheOtherMessagesShared() {
    ChatMessageList original;
    for (qint64 id = 1; id <= 20000; ++id)
        original.insertOrAssign(message(id, u"stored"_qs));
    ChatMessageList polled = original;
    polled.erase(5000);
    polled.insertOrAssign(message(12000, u"edited"_qs));
    polled.insertOrAssign(message(20001, u"new"_qs));

    qsizetype shared = 0;
    for (const ChatMessage& kept : polled) {
        if (&kept == original.find(kept.id))
            ++shared;
    }
    QVERIFY(polled.find(12000) != original.find(12000));
    // Copied: at most the stretches around the three changes.
    QVERIFY2(shared >= polled.size() - 1500, qPrintable(QString::number(shared)));

    QCOMPARE(original.size(), 20000);
    QVERIFY(original.contains(5000));
    QCOMPARE(original.find(12000)->text, u"stored"_qs);
    QCOMPARE(polled.find(12000)->text, u"edited"_qs);
    QCOMPARE(polled.size(), 20000);
    QCOMPARE(polled.last().text, u"new"_qs);
}

void ChatMessageListTest::builtFromAnyOrder() {
    const ChatMessageList list(QList<ChatMessage>{message(3, u"c"_qs), message(1, u"a"_qs),
                                                  message(2, u"old"_qs), message(2, u"b"_qs)});
    verifyEqual(list, {{1, u"a"_qs}, {2, u"b"_qs}, {3, u"c"_qs}});
    QCOMPARE(list.toList().size(), 3);
    QCOMPARE(list.toList().last().text, u"c"_qs);
}

} // namespace nerio::test

QTEST_GUILESS_MAIN(nerio::test::ChatMessageListTest)
#include "test_chat_message_list.moc"
