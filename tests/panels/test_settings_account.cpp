// The "My account" page against the development server: the save button's rules, a refused
// save, what a successful save shows, and the picture's failures.

#include "settings_fixture.h"

#include "controls/avatar.h"
#include "controls/prominent_button.h"
#include "panels/profile_page.h"
#include "tests/support/dev_server.h"
#include "tests/support/encoded_image.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>

using namespace nerio;
using namespace nerio::test;

namespace {

// A QImage made from a size starts with undefined pixels, so fill() is what makes the encoded
// picture the same on every run.
QImage filled(QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

} // namespace

// Drives a ProfilePage through its own widgets and then compares the fields with what the
// signed-in store holds. One server runs for the whole class, while init() gives each test
// function, and each data row, a new harness and a newly numbered account, so nothing saved by one
// shows up in the next. Saves and uploads finish through the event loop, hence the QTRY waits on
// the store or on saving().
class TestSettingsAccount : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void saveNeedsAUsername();
    void aboutFieldShowsThreeToFiveLines();
    void refusedSaveKeepsTheFields();
    void savedFieldsShowWhatTheServerStored();
    void pictureFailures_data();
    void pictureFailures();
    void pictureUpload();

private:
    // A page over the signed-in store, filled and shown unless told otherwise.
    std::unique_ptr<ProfilePage> page(bool shown = true);
    // Writes `bytes` into the harness's folder as `name`; its path.
    QString writeFile(const QString& name, const QByteArray& bytes);

    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<ShellHarness> m_harness;
    QString m_account;
    // Goes up with each init() and is never reset, because the server, and with it the accounts
    // already used, outlives the harnesses.
    int m_accounts = 0;
};

void TestSettingsAccount::initTestCase() {
    testSettings().setLanguage(QStringLiteral("en"));
    m_server = std::make_unique<DevServer>(QStringLiteral("127.0.0.222"));
    // refusedSaveKeepsTheFields() types the seeded name "taken"; without the seed its save would
    // have no reason to be refused.
    QVERIFY2(m_server->start({QStringLiteral("--seed"), QStringLiteral("taken:taken-pass-1")}),
             qPrintable(m_server->errorString()));
    // Set here, before init() builds the first harness, so that the variable is already in the
    // environment when a client first connects.
    qputenv("NERIO_EXTRA_CA_FILE", m_server->authorityFile().toLocal8Bit());
}

void TestSettingsAccount::init() {
    m_harness = std::make_unique<ShellHarness>(m_server->baseUrl());
    m_account = QStringLiteral("ann%1").arg(++m_accounts);
    signIn(*m_harness, m_account);
}

void TestSettingsAccount::cleanup() {
    // Runs after a failed test too. Pages use the harness's store, and each test keeps its page in
    // a local, so the page is gone before the store is.
    m_harness.reset();
}

// The caller owns the page, which has no parent, and must let go of it before cleanup() drops the
// harness. fill() is called explicitly, so a page that is never shown still carries the account's
// values.
std::unique_ptr<ProfilePage> TestSettingsAccount::page(bool shown) {
    auto profile = std::make_unique<ProfilePage>(*m_harness->store);
    profile->fill();
    profile->resize(600, 560);
    if (shown)
        profile->show();
    return profile;
}

// Gives an empty string when the file can't be opened or takes fewer bytes than given, so callers
// check isEmpty() first. The file closes on return, which puts buffered bytes on disk before
// anyone reads the path.
QString TestSettingsAccount::writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = m_harness->folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

void TestSettingsAccount::saveNeedsAUsername() {
    const auto profile = page();
    QCOMPARE(profile->usernameField()->text(), m_account);
    QVERIFY(profile->saveButton()->isEnabled());

    profile->usernameField()->clear();
    QVERIFY(!profile->saveButton()->isEnabled());
    // Clicking a disabled button saves nothing.
    QTest::mouseClick(profile->saveButton(), Qt::LeftButton);
    // No wait is needed: a save that starts sets saving() within the click itself, as
    // refusedSaveKeepsTheFields() checks.
    QVERIFY(!profile->saving());

    // The placeholder letter follows the username while the display name is empty.
    profile->nameField()->clear();
    // Real key events, one letter at a time, go through the same path as a user's typing and also
    // show that the button comes back.
    QTest::keyClicks(profile->usernameField(), QStringLiteral("zed"));
    QCOMPARE(profile->avatarButton()->avatar()->name(), QStringLiteral("zed"));
    QVERIFY(profile->saveButton()->isEnabled());

    // The test takes the text as typed: a single space is a username.
    profile->usernameField()->setText(QStringLiteral(" "));
    QVERIFY(profile->saveButton()->isEnabled());
    // Empty display name and about texts do not matter.
    QVERIFY(profile->bioField()->toPlainText().isEmpty());
}

// Heights are compared only with each other, never with a number of pixels, so the test holds for
// whatever font the platform picks.
void TestSettingsAccount::aboutFieldShowsThreeToFiveLines() {
    const auto profile = page();
    QPlainTextEdit* bio = profile->bioField();
    const int empty = bio->height();
    bio->setPlainText(QStringLiteral("1\n2\n3"));
    // Three lines need no more room than none, so three lines is the minimum height.
    QCOMPARE(bio->height(), empty);
    bio->setPlainText(QStringLiteral("1\n2\n3\n4"));
    const int four = bio->height();
    QVERIFY(four > empty);
    bio->setPlainText(QStringLiteral("1\n2\n3\n4\n5"));
    const int five = bio->height();
    // The fifth line adds as much as the fourth, so the field grows by one whole line at a time.
    QCOMPARE(five - four, four - empty);
    bio->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7"));
    // Seven lines stay at the height of five; the text beyond that has to scroll.
    QCOMPARE(bio->height(), five);
}

void TestSettingsAccount::refusedSaveKeepsTheFields() {
    const auto profile = page();
    profile->usernameField()->setText(QStringLiteral("taken"));
    profile->nameField()->setText(QStringLiteral("Someone else"));
    profile->bioField()->setPlainText(QStringLiteral("Kept"));
    QTest::mouseClick(profile->saveButton(), Qt::LeftButton);
    // Nothing waits between the click and these checks, so they see the page while the save is
    // still out: flagged, with its button busy and disabled against a second click.
    QVERIFY(profile->saving());
    QVERIFY(!profile->saveButton()->isEnabled());
    QVERIFY(profile->saveButton()->isBusy());

    QTRY_VERIFY_WITH_TIMEOUT(m_harness->store->error(), 20000);
    QCOMPARE(*m_harness->store->error(), QStringLiteral("This username is already taken"));
    // Checked without another wait: by the time the error can be seen, the page must already be
    // out of its saving state.
    QVERIFY(!profile->saving());
    QVERIFY(profile->saveButton()->isEnabled());
    QVERIFY(!profile->saveButton()->isBusy());
    QCOMPARE(profile->usernameField()->text(), QStringLiteral("taken"));
    QCOMPARE(profile->nameField()->text(), QStringLiteral("Someone else"));
    QCOMPARE(profile->bioField()->toPlainText(), QStringLiteral("Kept"));
    // The refused name stays in the field only; the store's user still has the name from sign-in.
    QCOMPARE(m_harness->store->user()->string(u"username"), m_account);
    QVERIFY(saveScreenshots(*profile, QStringLiteral("settings-account-refused")));
}

void TestSettingsAccount::savedFieldsShowWhatTheServerStored() {
    const auto profile = page();
    profile->nameField()->setText(QStringLiteral("  Ann Lee  "));
    profile->bioField()->setPlainText(QStringLiteral("Line one\nLine two"));
    QTest::mouseClick(profile->saveButton(), Qt::LeftButton);
    // Waits for the save to end rather than for a changed value, so that a refusal fails on the
    // next line with its message instead of running into the timeout.
    QTRY_VERIFY_WITH_TIMEOUT(!profile->saving(), 20000);
    QVERIFY2(!m_harness->store->error(), qPrintable(m_harness->store->error().value_or(QString())));
    QCOMPARE(m_harness->store->user()->string(u"display_name"), QStringLiteral("Ann Lee"));
    QCOMPARE(profile->nameField()->text(), QStringLiteral("Ann Lee"));
    QCOMPARE(profile->bioField()->toPlainText(), QStringLiteral("Line one\nLine two"));

    // An empty display name comes back as the username.
    profile->nameField()->clear();
    QTest::mouseClick(profile->saveButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!profile->saving(), 20000);
    QVERIFY(!m_harness->store->error());
    QCOMPARE(profile->nameField()->text(), m_account);
    QVERIFY(profile->saveButton()->isEnabled());

    // Typed while a save is out: the typed text stays, untouched fields show the server's.
    profile->nameField()->setText(QStringLiteral("  Ann  "));
    profile->bioField()->setPlainText(QStringLiteral("  Hello  "));
    QTest::mouseClick(profile->saveButton(), Qt::LeftButton);
    // Proves that the edit below falls between the click and the answer; otherwise the test would
    // pass without covering that case.
    QVERIFY(profile->saving());
    profile->bioField()->setPlainText(QStringLiteral("Hello there"));
    QTRY_VERIFY_WITH_TIMEOUT(!profile->saving(), 20000);
    QVERIFY(!m_harness->store->error());
    QCOMPARE(m_harness->store->user()->string(u"display_name"), QStringLiteral("Ann"));
    // The about text was changed after the click, so the answer must not overwrite it. The name
    // was left alone, so "  Ann  " gives way to the stored "Ann".
    QCOMPARE(profile->bioField()->toPlainText(), QStringLiteral("Hello there"));
    QCOMPARE(profile->nameField()->text(), QStringLiteral("Ann"));
}

void TestSettingsAccount::pictureFailures_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    QByteArray large = encodedImage(filled(QSize(4, 4), Qt::blue), "PNG");
    // Pads a valid PNG with zero bytes to 8 * 1024 * 1024 + 1 = 8388609 bytes, one over the limit,
    // so only the size can be the reason for the refusal.
    large.append(QByteArray(8 * 1024 * 1024 + 1 - large.size(), '\0'));
    QTest::newRow("over the limit") << large
                                    << QStringLiteral("Profile picture exceeds the 8 MB limit");
    QTest::newRow("not a picture") << QByteArray("plain text, not a picture")
                                   << QStringLiteral("Invalid image");
}

void TestSettingsAccount::pictureFailures() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    // Both rows use the same .png name, so the refusal can't come from the file's extension.
    const QString path = writeFile(QStringLiteral("picture.png"), bytes);
    QVERIFY(!path.isEmpty());
    const auto profile = page();
    const QString before = m_harness->store->user()->string(u"avatar_url");

    QTest::mouseClick(profile->avatarButton(), Qt::LeftButton);
    // The click only leaves a file question pending; choose() then answers it with the path, so no
    // real dialog has to be operated.
    QCOMPARE(m_harness->dialogs.pending(), 1);
    QVERIFY(m_harness->dialogs.choose(path));
    QTRY_VERIFY_WITH_TIMEOUT(m_harness->store->error(), 20000);
    QCOMPARE(*m_harness->store->error(), message);
    // A refused picture must not stay drawn over the avatar, and the account keeps the address it
    // had before.
    QVERIFY(profile->avatarButton()->preview().isNull());
    QCOMPARE(m_harness->store->user()->string(u"avatar_url"), before);
}

void TestSettingsAccount::pictureUpload() {
    const QString path =
        writeFile(QStringLiteral("face.png"), encodedImage(filled(QSize(120, 80), Qt::red), "PNG"));
    QVERIFY(!path.isEmpty());
    // Hidden, so that the avatar does not go on to download the picture from the address the
    // server gave, which this test does not serve.
    const auto profile = page(false);
    QCOMPARE(profile->avatarButton()->toolTip(), QStringLiteral("Change photo"));
    // click() acts on the button directly, so the page need not be on screen.
    profile->avatarButton()->click();
    QVERIFY(m_harness->dialogs.choose(path));
    // Relies on the new account having no picture yet: the address turns non-empty only once the
    // upload has been stored.
    QTRY_VERIFY_WITH_TIMEOUT(!m_harness->store->user()->string(u"avatar_url").isEmpty(), 20000);
    QVERIFY(!m_harness->store->error());
    // The new picture stays drawn over the avatar; the avatar follows the new address.
    QVERIFY(!profile->avatarButton()->preview().isNull());
    QCOMPARE(profile->avatarButton()->avatar()->path(),
             m_harness->store->user()->string(u"avatar_url"));
    QVERIFY(saveScreenshots(*profile, QStringLiteral("settings-account-picture")));
}

// The moc file is included below because the Q_OBJECT class is defined in this .cpp file; without
// it the program does not link.
QTEST_MAIN(TestSettingsAccount)
#include "test_settings_account.moc"
