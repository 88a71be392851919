// The stored rows of a conversation, shared between copies in runs: every copy reads as the
// ordered map it stands for, whatever was changed in the others.

#include "store/message_rows.h"

#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <map>
#include <vector>

namespace nerio::test {

namespace {

Row row(qint64 id, int version) {
    return Row(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("v"), version}});
}

// What `rows` holds, for comparing with the map it should equal.
std::map<qint64, int> contents(const MessageRows& rows) {
    std::map<qint64, int> seen;
    qint64 previous = std::numeric_limits<qint64>::min();
    rows.forEach([&](qint64 id, const Row& stored) {
        if (id <= previous)
            qFatal("rows out of order");
        previous = id;
        seen.emplace(id, int(stored.integer(u"v")));
    });
    return seen;
}

void verifyEqual(const MessageRows& rows, const std::map<qint64, int>& expected) {
    QCOMPARE(contents(rows), expected);
    QCOMPARE(rows.size(), qsizetype(expected.size()));
    const QList<Row> listed = rows.list();
    QCOMPARE(listed.size(), qsizetype(expected.size()));
    auto wanted = expected.begin();
    for (const Row& stored : listed) {
        QCOMPARE(stored.id(), wanted->first);
        ++wanted;
    }
    if (expected.empty()) {
        QVERIFY(!rows.firstId() && !rows.lastId());
    } else {
        QCOMPARE(rows.firstId(), std::optional<qint64>(expected.begin()->first));
        QCOMPARE(rows.lastId(), std::optional<qint64>(expected.rbegin()->first));
    }
}

} // namespace

class MessageRowsTest : public QObject {
    Q_OBJECT

private slots:
    void copiesKeepTheirOwnRows_data();
    void copiesKeepTheirOwnRows();
};

void MessageRowsTest::copiesKeepTheirOwnRows_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("span"); // ids of the changes come from 0 to span

    QTest::newRow("empty, changes everywhere") << 0 << 3000;
    QTest::newRow("long history, changes at the end") << 5000 << 5300;
    QTest::newRow("long history, changes anywhere") << 5000 << 6000;
    QTest::newRow("few ids, many changes to each") << 40 << 60;
}

// Random puts and removals on copies taken along the way, each checked against a std::map
// that took the same changes.
void MessageRowsTest::copiesKeepTheirOwnRows() {
    QFETCH(int, stored);
    QFETCH(int, span);
    QRandomGenerator random(20261217);
    MessageRows rows;
    std::map<qint64, int> expected;
    for (int id = 1; id <= stored; ++id) {
        rows.insertOrAssign(id, row(id, 0));
        expected.emplace(id, 0);
    }
    verifyEqual(rows, expected);

    std::vector<std::pair<MessageRows, std::map<qint64, int>>> copies;
    for (int step = 1; step <= 4000; ++step) {
        const qint64 id = random.bounded(span + 1);
        if (random.bounded(4) == 0) {
            QCOMPARE(rows.erase(id), expected.erase(id) == 1);
        } else {
            rows.insertOrAssign(id, row(id, step));
            expected.insert_or_assign(id, step);
        }
        QCOMPARE(rows.contains(id), expected.contains(id));
        if (step % 250 == 0) {
            copies.emplace_back(rows, expected);
            (void)rows.list(); // listed before the next change, and the copy shares the listing
        }
    }
    verifyEqual(rows, expected);
    for (const auto& [copy, itsRows] : copies)
        verifyEqual(copy, itsRows);
    for (const auto& [id, version] : expected)
        QCOMPARE(int(rows.find(id)->integer(u"v")), version);
}

} // namespace nerio::test

QTEST_GUILESS_MAIN(nerio::test::MessageRowsTest)
#include "test_stored_message_rows.moc"
