// Finding the outgoing queue in the history files: only the files that hold a queue, or that
// some writer replaced since the last look, are read; what a file holds is never missed.

#include "platform/memory_keychain.h"
#include "services/history_store.h"
#include "services/vault.h"
#include "store/outbox_scan.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace nerio::test {

namespace {

const QString device = QStringLiteral("dev");

struct Folder {
    QTemporaryDir dir;
    MemoryKeychain keychain;
    Vault vault{keychain, dir.path()};
    HistoryStore history{vault, 3, dir.path()};
};

// A document with `count` messages and, when `queued` names a client id, one entry of this
// device.
QJsonObject document(int count, const QString& queued = {}) {
    QJsonArray messages;
    for (int i = 1; i <= count; ++i)
        messages.append(QJsonObject{{QStringLiteral("id"), i}});
    QJsonObject outbox;
    if (!queued.isEmpty()) {
        outbox.insert(device + QStringLiteral("-") + queued,
                      QJsonObject{{QStringLiteral("client_message_id"), queued}});
    }
    return {{QStringLiteral("messages"), messages}, {QStringLiteral("outbox"), outbox}};
}

QStringList clientIds(const QueueScan& scan) {
    QStringList ids;
    for (const ReplayDeferrals::Candidate& candidate : scan.entries)
        ids.append(QString::number(candidate.conversation) + u':' + candidate.entry.clientId());
    ids.sort();
    return ids;
}

} // namespace

class OutboxScanTest : public QObject {
    Q_OBJECT

private slots:
    void readsOnlyQueuesAndChangedFiles();
    void damagedIndexOrFileLosesNothing();
    void skipsWhatIsOnItsWay();
};

void OutboxScanTest::readsOnlyQueuesAndChangedFiles() {
    Folder folder;
    for (qint64 conversation = 1; conversation <= 6; ++conversation)
        folder.history.save(document(20), conversation);
    folder.history.save(document(20, QStringLiteral("c4")), 4);
    folder.history.saveDraft(QJsonObject{{QStringLiteral("text"), QStringLiteral("x")}}, 2);

    // The first look reads every history file (and no draft), and finds the queue.
    QueueScan first = scanQueues(folder.history, device);
    QCOMPARE(first.filesRead, 6);
    QCOMPARE(clientIds(first), QStringList{QStringLiteral("4:c4")});
    QVERIFY(first.unreadable.isEmpty());

    // The next reads only the file that holds a queue.
    QueueScan second = scanQueues(folder.history, device);
    QCOMPARE(second.filesRead, 1);
    QCOMPARE(clientIds(second), QStringList{QStringLiteral("4:c4")});

    // A file that another writer replaced is read again, and its new queue found; a file
    // whose queue emptied is no longer read after that.
    folder.history.save(document(21, QStringLiteral("c5")), 5);
    folder.history.save(document(20), 4);
    QueueScan third = scanQueues(folder.history, device);
    QCOMPARE(third.filesRead, 2);
    QCOMPARE(clientIds(third), QStringList{QStringLiteral("5:c5")});
    QCOMPARE(scanQueues(folder.history, device).filesRead, 1);

    // Entries of another device are not this device's queue, but the file is still one to read.
    folder.history.save(QJsonObject{{QStringLiteral("outbox"),
                                     QJsonObject{{QStringLiteral("old-c6"), QJsonObject()}}}},
                        6);
    QVERIFY(clientIds(scanQueues(folder.history, device)) == QStringList{QStringLiteral("5:c5")});
    QCOMPARE(scanQueues(folder.history, device).filesRead, 2);
}

void OutboxScanTest::damagedIndexOrFileLosesNothing() {
    Folder folder;
    for (qint64 conversation = 1; conversation <= 3; ++conversation)
        folder.history.save(document(5, QStringLiteral("c%1").arg(conversation)), conversation);
    QCOMPARE(scanQueues(folder.history, device).filesRead, 3);

    // An index that does not open means reading every file again.
    const QString index =
        QDir(folder.history.directory()).filePath(HistoryStore::queueIndexFileName());
    QVERIFY(QFile::exists(index));
    QFile damaged(index);
    QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("not sealed");
    damaged.close();
    folder.history.save(document(5), 3);
    const QueueScan again = scanQueues(folder.history, device);
    QCOMPARE(again.filesRead, 3);
    QCOMPARE(clientIds(again), (QStringList{QStringLiteral("1:c1"), QStringLiteral("2:c2")}));

    // A history file that does not open is told, and the others are still found.
    QFile broken(QDir(folder.history.directory()).filePath(HistoryStore::fileName(2)));
    QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("garbage");
    broken.close();
    const QueueScan damagedFile = scanQueues(folder.history, device);
    QCOMPARE(clientIds(damagedFile), QStringList{QStringLiteral("1:c1")});
    QCOMPARE(damagedFile.unreadable.size(), 1);
    QCOMPARE(damagedFile.unreadable.first().first, 2);
    // Still unread next time: it is not remembered as holding nothing.
    QCOMPARE(scanQueues(folder.history, device).unreadable.size(), 1);
}

void OutboxScanTest::skipsWhatIsOnItsWay() {
    Folder folder;
    folder.history.save(document(5, QStringLiteral("c1")), 1);
    folder.history.save(document(5, QStringLiteral("c2")), 2);
    const QueueScan scan = scanQueues(folder.history, device, {2});
    QCOMPARE(clientIds(scan), QStringList{QStringLiteral("1:c1")});
    QCOMPARE(scan.filesRead, 1);
}

} // namespace nerio::test

QTEST_GUILESS_MAIN(nerio::test::OutboxScanTest)
#include "test_outbox_scan.moc"
