// The drafts' background writer: the newest version wins, reads see what is on its way, a
// save now supersedes what waits, and failures reach the handler.

#include "platform/memory_keychain.h"
#include "services/history_store.h"
#include "services/vault.h"
#include "store/draft_writer.h"

#include <QDir>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <exception>

namespace nerio::test {

namespace {

QJsonObject draft(const QString& text) {
    return QJsonObject{{QStringLiteral("text"), text}};
}

QString textOf(const QJsonObject& document) {
    return document.value(u"text").toString();
}

struct Folder {
    QTemporaryDir dir;
    MemoryKeychain keychain;
    Vault vault{keychain, dir.path()};
    HistoryStore history{vault, 3, dir.path()};
};

} // namespace

class DraftWriterTest : public QObject {
    Q_OBJECT

private slots:
    void newestVersionWins();
    void saveNowSupersedesTheWaitingVersion();
    void failureReachesTheHandler();
};

void DraftWriterTest::newestVersionWins() {
    Folder folder;
    DraftWriter writer;
    QString typed;
    for (int i = 0; i < 500; ++i) {
        typed += QChar(u'a' + i % 26);
        writer.save(folder.history, draft(typed), 11);
        // A read gives the newest version at once, written or not.
        QCOMPARE(textOf(writer.load(folder.history, 11)), typed);
    }
    writer.save(folder.history, draft(u"other"_qs), 12);
    writer.flush();
    QCOMPARE(textOf(folder.history.loadDraft(11)), typed);
    QCOMPARE(textOf(folder.history.loadDraft(12)), u"other"_qs);
    QCOMPARE(textOf(writer.load(folder.history, 11)), typed);
}

void DraftWriterTest::saveNowSupersedesTheWaitingVersion() {
    Folder folder;
    // The writer's thread is held busy, so the versions saved meanwhile wait for their turn.
    QSemaphore held;
    auto pool = std::make_unique<QThreadPool>();
    pool->start([&held] { held.acquire(); });
    DraftWriter writer({}, std::move(pool));
    const auto release = qScopeGuard([&held] { held.release(); });
    for (int i = 0; i < 50; ++i)
        writer.save(folder.history, draft(QString::number(i)), 11);
    writer.saveNow(folder.history, draft(u"now"_qs), 11);
    QCOMPARE(textOf(folder.history.loadDraft(11)), u"now"_qs);
    QCOMPARE(textOf(writer.load(folder.history, 11)), u"now"_qs);
    // Once the writer goes on, nothing older lands after it.
    held.release();
    writer.flush();
    QCOMPARE(textOf(folder.history.loadDraft(11)), u"now"_qs);
}

void DraftWriterTest::failureReachesTheHandler() {
    Folder folder;
    int failures = 0;
    DraftWriter writer([&](std::exception_ptr failure) {
        QVERIFY(failure);
        ++failures;
    });
    // A folder where the draft file belongs makes every write fail.
    QVERIFY(
        QDir().mkpath(QDir(folder.history.directory()).filePath(HistoryStore::draftFileName(11))));
    writer.save(folder.history, draft(u"lost"_qs), 11);
    writer.flush();
    QCOMPARE(failures, 0); // reported from the event loop, not from the writer's thread
    QTRY_COMPARE(failures, 1);
    // A failed write leaves nothing behind that a read would take for the draft.
    QVERIFY_THROWS_EXCEPTION(std::exception, writer.load(folder.history, 11));
    QVERIFY_THROWS_EXCEPTION(std::exception,
                             writer.saveNow(folder.history, draft(u"again"_qs), 11));
}

} // namespace nerio::test

QTEST_GUILESS_MAIN(nerio::test::DraftWriterTest)
#include "test_draft_writer.moc"
