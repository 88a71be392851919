/*
 * Checks three readers that load a chosen file into memory, each with a size limit and its own
 * refusal text. All are called through one std::function type, so a data row can pick the reader,
 * the input and the expected outcome. limits() builds files exactly at and one byte past each
 * limit and compares the content; unreadable() passes missing paths, a folder and a device.
 * Refusals arrive as AppError with a text to compare, system failures as PlatformError.
 */
#include "services/chosen_file.h"
#include "services/errors.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace nerio;

class TestChosenFile : public QObject {
    Q_OBJECT

private slots:
    void limits_data();
    void limits();
    void unreadable_data();
    void unreadable();

private:
    // One directory serves all rows, so no fixture may be called missing.png: the rows for a
    // missing file rely on its absence.
    QTemporaryDir m_dir;
};

namespace {

using Reader = std::function<QByteArray(const QString&)>;

// The tests compare these texts in full. The limits count in units of 1024 * 1024: 25 of them make
// 26,214,400 bytes and 8 make 8,388,608.
const QString attachmentTooLarge = QStringLiteral("File exceeds the 25 MB preview limit");
const QString avatarTooLarge = QStringLiteral("Profile picture exceeds the 8 MB limit");
const QString groupAvatarTooLarge = QStringLiteral("Group avatar exceeds the 8 MB limit");

// A file of `size` bytes whose content tells where each byte sits.
QString makeFile(const QTemporaryDir& dir, qint64 size) {
    const QString path = dir.filePath(QStringLiteral("file-%1").arg(size));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot create the fixture");
    QByteArray block(1024 * 1024, '\0');
    // Each byte holds the low eight bits of i * 7, so index 37 gives 259, stored as 3. Shifted
    // content would not compare equal.
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 7);
    // The last write may be short: 26,214,401 bytes take 25 full blocks and one single byte. For
    // size 0 the loop is skipped and open() has already created the empty file.
    for (qint64 left = size; left > 0; left -= block.size())
        file.write(block.constData(), qMin<qint64>(left, block.size()));
    // The QFile is closed as the function returns, which flushes its buffer before a reader opens
    // the path.
    return path;
}

} // namespace

// QFETCH and addColumn need Reader as a metatype. The macro has to stand at global scope, ahead of
// the first use.
Q_DECLARE_METATYPE(Reader)

void TestChosenFile::limits_data() {
    QTest::addColumn<Reader>("read");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("refusal"); // empty: accepted

    // Converting to Reader here gives the streamed values exactly the type of the column; a bare
    // function pointer would not match it.
    const Reader attachment = &ChosenFile::readAttachment;
    const Reader avatar = &ChosenFile::readAvatar;
    const Reader groupAvatar = &ChosenFile::readGroupAvatar;

    QTest::newRow("attachment, empty") << attachment << qint64(0) << QString();
    QTest::newRow("attachment at the limit") << attachment << qint64(26'214'400) << QString();
    QTest::newRow("attachment one byte over")
        << attachment << qint64(26'214'401) << attachmentTooLarge;
    QTest::newRow("avatar at the limit") << avatar << qint64(8'388'608) << QString();
    QTest::newRow("avatar one byte over") << avatar << qint64(8'388'609) << avatarTooLarge;
    QTest::newRow("group avatar at the limit") << groupAvatar << qint64(8'388'608) << QString();
    QTest::newRow("group avatar one byte over")
        << groupAvatar << qint64(8'388'609) << groupAvatarTooLarge;
}

void TestChosenFile::limits() {
    QFETCH(Reader, read);
    QFETCH(qint64, size);
    QFETCH(QString, refusal);
    const QString path = makeFile(m_dir, size);
    try {
        const QByteArray bytes = read(path);
        QVERIFY2(refusal.isEmpty(), "a file over the limit was read");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(bytes == file.readAll());
    } catch (const AppError& error) {
        // For a row that should be accepted, refusal is empty, so an unexpected error fails here
        // and shows its text.
        QCOMPARE(error.description(), refusal);
    }
    // A failed check leaves the function before this line; the file then stays until m_dir is
    // destroyed.
    QFile::remove(path);
}

void TestChosenFile::unreadable_data() {
    QTest::addColumn<Reader>("read");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("refusal"); // empty: the system's own text

    const Reader attachment = &ChosenFile::readAttachment;
    const Reader avatar = &ChosenFile::readAvatar;
    const Reader groupAvatar = &ChosenFile::readGroupAvatar;
    const QString folder = m_dir.path();
    const QString missing = m_dir.filePath(QStringLiteral("missing.png"));
    const QString notAFile = QStringLiteral("The chosen item is not a file");

    // An attachment whose size the file system does not report is refused like a large one.
    QTest::newRow("attachment, folder") << attachment << folder << attachmentTooLarge;
    QTest::newRow("attachment, missing") << attachment << missing << attachmentTooLarge;
    // On Unix this device has no end and reports size 0, so comparing the reported size with the
    // limit would not stop the read.
    QTest::newRow("attachment, device") << attachment << "/dev/zero" << attachmentTooLarge;
    // The avatar readers tell the cases apart: a missing file brings the system's error, while a
    // folder or device is refused with a text of its own.
    QTest::newRow("avatar, missing") << avatar << missing << QString();
    QTest::newRow("avatar, folder") << avatar << folder << notAFile;
    QTest::newRow("avatar, device") << avatar << "/dev/zero" << notAFile;
    QTest::newRow("group avatar, missing") << groupAvatar << missing << QString();
}

void TestChosenFile::unreadable() {
    QFETCH(Reader, read);
    QFETCH(QString, path);
    QFETCH(QString, refusal);
    try {
        read(path);
        QFAIL("read something");
    } catch (const AppError& error) {
        QCOMPARE(error.description(), refusal);
    } catch (const PlatformError& error) {
        // A PlatformError is right only for rows without a fixed text. System wording varies
        // between platforms, so it need only be non-empty.
        QVERIFY2(refusal.isEmpty(), qPrintable(error.description()));
        QVERIFY(!error.description().isEmpty());
    }
}

QTEST_APPLESS_MAIN(TestChosenFile)
#include "test_chosen_file.moc"
