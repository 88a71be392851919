/*
 * Checks on the real file system, by modes and owners, how PrivateFolder creates, tightens or
 * refuses a folder and how it makes files inside it. The cases that build folders each do so under
 * a QTemporaryDir of their own, so they share no paths. They do share the process umask: two of
 * them set it to 0 around the call under test and to 022 afterwards, so that a tight mode read
 * back is the work of PrivateFolder and not of the umask.
 */
#include "platform/private_folder.h"
#include "services/errors.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace nerio;

class TestPrivateFolder : public QObject {
    Q_OBJECT

private slots:
    void createsTheFolderForItsOwnerOnly();
    void tightensAnExistingFolder();
    void refusesWhatIsNotItsOwnFolder_data();
    void refusesWhatIsNotItsOwnFolder();
    void filesAreForTheOwnerOnly();
    void voiceDraftsStayOutOfTheSharedTemporaryFolder();
};

namespace {

// The permission bits of `path` itself (a link is not followed).
mode_t modeOf(const QString& path) {
    struct stat info {};
    // The failure value has bits above 07777, which no masked mode can equal, so a missing path
    // fails the comparison instead of passing for mode 0.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    return info.st_mode & 07777;
}

} // namespace

void TestPrivateFolder::createsTheFolderForItsOwnerOnly() {
    QTemporaryDir root;
    // Neither `a` nor `a/b` exists yet, so the constructor has to make the parents as well.
    const QString path = root.filePath(QStringLiteral("a/b/voice"));
    ::umask(0); // the widest the process could ask for
    const PrivateFolder folder(path);
    ::umask(022);
    QCOMPARE(folder.path(), path);
    QVERIFY(QFileInfo(path).isDir());
    QCOMPARE(modeOf(path), mode_t(0700));
}

void TestPrivateFolder::tightensAnExistingFolder() {
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("voice"));
    QVERIFY(QDir().mkdir(path));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
    const PrivateFolder folder(path);
    QCOMPARE(modeOf(path), mode_t(0700));
}

void TestPrivateFolder::refusesWhatIsNotItsOwnFolder_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to a folder") << "link";
    QTest::newRow("plain file") << "file";
    // Giving a folder to another user takes root rights, so this row exists only when the tests
    // run as root.
    if (::geteuid() == 0)
        QTest::newRow("folder of another user") << "foreign";
}

void TestPrivateFolder::refusesWhatIsNotItsOwnFolder() {
    QFETCH(QString, kind);
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("voice"));
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkdir(elsewhere));
    ::chmod(QFile::encodeName(elsewhere).constData(), 0755);
    if (kind == u"link") {
        // The target is a folder of this user, so only the link itself gives a reason to refuse.
        // Its mode, checked at the end, would show a chmod that went through the link.
        QVERIFY(QFile::link(elsewhere, path));
    } else if (kind == u"file") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkdir(path));
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    }
    QVERIFY_THROWS_EXCEPTION(PlatformError, PrivateFolder{path});
    // Nothing was loosened or tightened on the way.
    QCOMPARE(modeOf(elsewhere), mode_t(0755));
}

void TestPrivateFolder::filesAreForTheOwnerOnly() {
    QTemporaryDir root;
    const PrivateFolder folder(root.filePath(QStringLiteral("voice")));
    const QString name = QStringLiteral("draft.m4a");

    // A file left from before, readable by everyone, is replaced by a private one.
    const QString stale = QDir(folder.path()).filePath(name);
    {
        QFile file(stale);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old recording");
    }
    QVERIFY(::chmod(QFile::encodeName(stale).constData(), 0644) == 0);

    ::umask(0);
    const QString path = folder.createFile(name);
    ::umask(022);
    QCOMPARE(path, stale);
    QCOMPARE(modeOf(path), mode_t(0600));
    // Size 0 shows that the 13 bytes written above are gone, not just hidden behind a new mode.
    QCOMPARE(QFileInfo(path).size(), 0);

    folder.removeFile(name);
    QVERIFY(!QFile::exists(path));
    folder.removeFile(name); // nothing there: no harm
}

void TestPrivateFolder::voiceDraftsStayOutOfTheSharedTemporaryFolder() {
    const QString location = PrivateFolder::voiceDraftLocation();
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QVERIFY(!runtime.isEmpty());
    // The added slash matches whole path parts: with /run/user/100 as runtime folder, a location
    // under /run/user/1000 would pass without it.
    QVERIFY2(location.startsWith(runtime + u'/'), qPrintable(location));
    QVERIFY(QFileInfo(location).absolutePath() != QFileInfo(QDir::tempPath()).absoluteFilePath());
    // The runtime folder itself is private to the user.
    QCOMPARE(modeOf(runtime) & 0077, mode_t(0));
}

QTEST_GUILESS_MAIN(TestPrivateFolder)
#include "test_private_folder.moc"
