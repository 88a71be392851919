// The settings panel: its two layouts and the breakpoint between them, the page list and the
// page switch, each visit's fresh start, signing out, and the appearance and language pages
// changing the whole window; screenshots of every page.

#include "settings_fixture.h"

#include "app/display_settings.h"
#include "app/error_alert.h"
#include "app/root_view.h"
#include "controls/segmented_control.h"
#include "panels/about_view.h"
#include "panels/confirmation.h"
#include "panels/devices_page.h"
#include "panels/display_pages.h"
#include "panels/info_pages.h"
#include "panels/outbox_view.h"
#include "panels/profile_page.h"
#include "services/localization.h"
#include "tests/support/dev_server.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>

using namespace nerio;
using namespace nerio::test;

// Each test builds its own SettingsView over the store of a newly signed-in account and works it
// by clicks and resizes, reading the result back from the view's accessors. The server, the
// application's palette and direction, and the stored language and appearance are shared by all of
// them, so cleanup() puts the display state back after each test. Qt Test runs the slots in the
// order they are declared, which the last one depends on.
class TestSettingsView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void breakpoint_data();
    void breakpoint();
    void compactNavigation();
    void narrowingKeepsThePage();
    void privacyLinkOpensDevices();
    void eachVisitStartsAfresh();
    void dismissingSignOutChangesNothing();
    void appearanceChangesTheWindow();
    void languageChangesTheWindow();
    void screenshots();
    // Stops the server: keep it last.
    void signingOutWithTheServerStopped();

private:
    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<ShellHarness> m_harness;
    int m_accounts = 0;
};

void TestSettingsView::initTestCase() {
    // The tests compare English texts and expect the "Light" segment to be selected, so neither
    // value may come from the machine's own settings.
    testSettings().setLanguage(QStringLiteral("en"));
    testSettings().setAppearance(QStringLiteral("light"));
    m_server = std::make_unique<DevServer>(QStringLiteral("127.0.0.221"));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    qputenv("NERIO_EXTRA_CA_FILE", m_server->authorityFile().toLocal8Bit());
}

void TestSettingsView::init() {
    m_harness = std::make_unique<ShellHarness>(m_server->baseUrl());
    // Every test function and data row signs in as somebody new: sam1, sam2 and so on. A new
    // account has a single device, which privacyLinkOpensDevices() counts on.
    signIn(*m_harness, QStringLiteral("sam%1").arg(++m_accounts));
}

// Also undoes the odd values that two tests leave behind, "sepia" and "xx". Their DisplaySettings
// objects are locals and already gone, so the palette and the layout direction are set here
// directly as well.
void TestSettingsView::cleanup() {
    m_harness.reset();
    testSettings().setLanguage(QStringLiteral("en"));
    testSettings().setAppearance(QStringLiteral("light"));
    QApplication::setPalette(paletteFor(ColorScheme::Light));
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

// The two widths on either side of the breakpoint: 620 is the first that gets two columns.
void TestSettingsView::breakpoint_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("compact");
    QTest::newRow("619 is compact") << 619 << true;
    QTest::newRow("620 has two columns") << 620 << false;
}

void TestSettingsView::breakpoint() {
    QFETCH(int, width);
    QFETCH(bool, compact);
    SettingsView view(*m_harness->store);
    view.resize(width, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    QCOMPARE(view.isCompact(), compact);
    QCOMPARE(view.page(), QStringLiteral("My account"));
    QCOMPARE(view.pageList()->isVisible(), true);
    QCOMPARE(view.pageDetail()->isVisible(), !compact);
    QCOMPARE(view.divider()->isVisible(), !compact);
    // isVisible() also needs every parent to be visible, which fails for anything inside the
    // detail pane that compact hides here. isHidden() asks about the button alone.
    QCOMPARE(!view.backButton()->isHidden(), compact);
    // Wide, the list keeps its own width and the current page's row is the highlighted one.
    if (!compact)
        QCOMPARE(view.pageList()->width(), 270);
    // Compact highlights no row, since the list and a page are never on screen together there.
    for (PageRow* row : view.pageRows())
        QCOMPARE(row->isHighlighted(), !compact && row->title() == u"My account");
}

void TestSettingsView::compactNavigation() {
    SettingsView view(*m_harness->store);
    view.resize(500, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.isCompact());
    // With no detail beside it, the list takes the full 500 instead of its fixed 270.
    QCOMPARE(view.pageList()->width(), 500);

    choose(view, QStringLiteral("Language"));
    QVERIFY(view.showsDetail());
    QVERIFY(!view.pageList()->isVisible());
    QVERIFY(view.pageDetail()->isVisible());
    QVERIFY(view.backButton()->isVisible());
    // The cast gives null for any other page type, so this checks which page was built, not only
    // its title.
    QVERIFY(qobject_cast<LanguagePage*>(view.pageContent()));
    QVERIFY(view.pageContent()->isVisible());
    for (PageRow* row : view.pageRows())
        QVERIFY(!row->isHighlighted());

    QTest::mouseClick(view.backButton(), Qt::LeftButton);
    QVERIFY(!view.showsDetail());
    // Going back clears showsDetail() but keeps the chosen page. That is why widening further down
    // brings up "Language" and not "My account".
    QCOMPARE(view.page(), QStringLiteral("Language"));
    QVERIFY(view.pageList()->isVisible());
    QVERIFY(!view.pageDetail()->isVisible());

    // Widening shows the page beside the list, its row highlighted.
    view.resize(900, 640);
    // No wait follows the resize: a visible widget gets its resize event at once, and the layout
    // must switch within it.
    QVERIFY(!view.isCompact());
    QVERIFY(view.pageList()->isVisible());
    QVERIFY(view.pageDetail()->isVisible());
    QVERIFY(!view.backButton()->isVisible());
    QVERIFY(qobject_cast<LanguagePage*>(view.pageContent()));
    QVERIFY(view.pageRow(QStringLiteral("Language"))->isHighlighted());
    QVERIFY(!view.pageRow(QStringLiteral("My account"))->isHighlighted());
}

// The reverse of the widening above: the page being read stays in view and the list is the part
// that goes. A panel that is compact from the start shows the list instead, as breakpoint()
// checks.
void TestSettingsView::narrowingKeepsThePage() {
    SettingsView view(*m_harness->store);
    view.resize(900, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    choose(view, QStringLiteral("Appearance"));
    QVERIFY(view.pageRow(QStringLiteral("Appearance"))->isHighlighted());

    // 600 lies below the breakpoint of 620.
    view.resize(600, 640);
    QVERIFY(view.isCompact());
    QVERIFY(!view.pageList()->isVisible());
    QVERIFY(view.backButton()->isVisible());
    QVERIFY(qobject_cast<AppearancePage*>(view.pageContent()));
    QVERIFY(view.pageContent()->isVisible());
}

void TestSettingsView::privacyLinkOpensDevices() {
    SettingsView view(*m_harness->store);
    view.resize(500, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    choose(view, QStringLiteral("Privacy & Security"));
    auto* privacy = qobject_cast<PrivacyPage*>(view.pageContent());
    QVERIFY(privacy);
    // The link sits inside a page's content, yet it has to switch the page of the whole view, just
    // as choosing the row in the list would.
    QTest::mouseClick(privacy->devicesLink(), Qt::LeftButton);

    QCOMPARE(view.page(), QStringLiteral("Connected devices"));
    QVERIFY(view.showsDetail());
    auto* devices = qobject_cast<DevicesPage*>(view.pageContent());
    QVERIFY(devices);
    QVERIFY(devices->isVisible());
    // Shown, the page loads this account's one device.
    QTRY_COMPARE_WITH_TIMEOUT(devices->rows().size(), 1, 20000);
    QTest::mouseClick(view.backButton(), Qt::LeftButton);
    // Back leads to the list, not to the privacy page that the link was on.
    QVERIFY(view.pageList()->isVisible());
    QVERIFY(!view.pageDetail()->isVisible());
}

void TestSettingsView::eachVisitStartsAfresh() {
    SettingsView view(*m_harness->store);
    view.resize(900, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The same widget is used for every visit, so this pointer stays good throughout and is
    // compared with pageContent() after the return.
    ProfilePage* profile = view.profile();
    QCOMPARE(profile->nameField()->text(), m_harness->store->user()->string(u"display_name"));
    QCOMPARE(profile->usernameField()->text(), m_harness->store->user()->string(u"username"));

    profile->nameField()->setText(QStringLiteral("Typed, not saved"));
    choose(view, QStringLiteral("Outgoing queue"));
    // Switching pages keeps what was typed.
    choose(view, QStringLiteral("My account"));
    QCOMPARE(profile->nameField()->text(), QStringLiteral("Typed, not saved"));
    // Leaves another page open on purpose; otherwise finding "My account" after the return would
    // prove nothing.
    choose(view, QStringLiteral("Outgoing queue"));

    // Leaving the section and coming back: "My account", filled from the account again.
    view.hide();
    view.show();
    QCOMPARE(view.page(), QStringLiteral("My account"));
    QVERIFY(!view.showsDetail());
    QCOMPARE(view.pageContent(), profile);
    QCOMPARE(profile->nameField()->text(), m_harness->store->user()->string(u"display_name"));

    // A compact panel comes back on the list.
    view.resize(500, 640);
    choose(view, QStringLiteral("Notifications"));
    view.hide();
    view.show();
    QVERIFY(!view.showsDetail());
    QVERIFY(view.pageList()->isVisible());
    QVERIFY(!view.pageDetail()->isVisible());
}

void TestSettingsView::dismissingSignOutChangesNothing() {
    SettingsView view(*m_harness->store);
    view.resize(900, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // A copy taken before any dialog, so that the account can be compared field by field after
    // each dismissal.
    const Row user = *m_harness->store->user();

    // The question can be turned down by its button or by Escape, and both must leave the session
    // as it was.
    for (const bool byEscape : {false, true}) {
        QTest::mouseClick(view.signOutRow(), Qt::LeftButton);
        QPointer<Confirmation> dialog = view.confirmation();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->text(), QStringLiteral("Sign out?"));
        QCOMPARE(dialog->actionButton()->text(), QStringLiteral("Sign out"));
        QCOMPARE(dialog->buttonRole(dialog->actionButton()), QMessageBox::DestructiveRole);
        if (byEscape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        // The dialog is hidden at once but deleted later, from the event loop; the QPointer
        // turning null shows that it doesn't pile up.
        QTRY_VERIFY(!dialog);
        // Nothing is expected to happen, so there is no condition to wait for. The pause gives a
        // sign-out started by mistake time to show up in the checks that follow.
        QTest::qWait(50);
        QVERIFY(m_harness->store->user());
        QCOMPARE(m_harness->store->user()->value(), user.value());
        QVERIFY(!m_harness->store->error());
        QVERIFY(!m_harness->store->sessionToken().isEmpty());
    }
}

void TestSettingsView::appearanceChangesTheWindow() {
    // Nothing below calls it, but it has to live as long as the view: the window is expected to
    // follow the stored setting while the test runs.
    DisplaySettings display(testSettings());
    SettingsView view(*m_harness->store);
    view.resize(900, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    choose(view, QStringLiteral("Appearance"));
    auto* page = qobject_cast<AppearancePage*>(view.pageContent());
    QVERIFY(page);
    SegmentedControl* picker = page->picker();
    QCOMPARE(picker->segments(),
             (QStringList{QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")}));
    QCOMPARE(picker->currentIndex(), 1);

    // The segments are parts of one widget, so the click is aimed at the centre of the rectangle
    // for index 2, "Dark".
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(2).center());
    QCOMPARE(testSettings().appearance(), QStringLiteral("dark"));
    // The palette reaches the widgets on the next turn of the event loop.
    QTRY_COMPARE(colorSchemeOf(view.palette()), ColorScheme::Dark);
    QCOMPARE(colorSchemeOf(view.pageRow(QStringLiteral("Appearance"))->palette()),
             ColorScheme::Dark);
    // Samples a point 5 pixels in from the bottom right corner, (895, 635) at this size, where the
    // page's plain background shows. This checks what is painted, not only the palette.
    QCOMPARE(view.grab().toImage().pixelColor(view.width() - 5, view.height() - 5),
             pageFill(ColorScheme::Dark));

    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(1).center());
    QCOMPARE(testSettings().appearance(), QStringLiteral("light"));
    QTRY_COMPARE(colorSchemeOf(view.palette()), ColorScheme::Light);
    // A value set elsewhere that is none of the three selects no segment.
    testSettings().setAppearance(QStringLiteral("sepia"));
    QCOMPARE(picker->currentIndex(), -1);
    // A language change makes the page renew its texts, and that must not select a segment for the
    // unknown value. sendEvent() delivers at once, so the next line sees the result.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(page, &change);
    QCOMPARE(picker->currentIndex(), -1);
}

void TestSettingsView::languageChangesTheWindow() {
    DisplaySettings display(testSettings());
    SettingsView view(*m_harness->store);
    view.resize(900, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    choose(view, QStringLiteral("Language"));
    auto* page = qobject_cast<LanguagePage*>(view.pageContent());
    QVERIFY(page);
    QComboBox* picker = page->picker();
    // The picker lists the catalogue in its own order, with the native name as the text and the
    // code as the data. The lookups by findData() below rely on that data.
    const QList<Language>& languages = TranslationCatalog::languages();
    QCOMPARE(picker->count(), languages.size());
    for (int i = 0; i < languages.size(); ++i) {
        QCOMPARE(picker->itemText(i), languages[i].nativeName);
        QCOMPARE(picker->itemData(i).toString(), languages[i].code);
    }
    QCOMPARE(picker->currentData().toString(), QStringLiteral("en"));

    const int arabic = picker->findData(QStringLiteral("ar"));
    QVERIFY(arabic >= 0);
    picker->setFocus();
    picker->setCurrentIndex(arabic);
    // QComboBox emits activated() only when a user picks an entry, not for setCurrentIndex(), so
    // the test emits it itself to stand for the choice.
    emit picker->activated(arabic);
    QCOMPARE(testSettings().language(), QStringLiteral("ar"));
    QCOMPARE(view.layoutDirection(), Qt::RightToLeft);
    QCOMPARE(view.profile()->layoutDirection(), Qt::RightToLeft);
    const Translator& translator = Translator::builtIn();
    // Compared with the translator's own answer, so a reworded translation does not break the
    // test.
    QCOMPARE(view.pageRow(QStringLiteral("Language"))->label()->text(),
             translator.text(u"ar"_qs, u"Language"_qs));
    QCOMPARE(view.signOutRow()->accessibleName(), translator.text(u"ar"_qs, u"Sign out"_qs));
    // The list lies on the leading side, the right one.
    QTRY_VERIFY(view.pageList()->geometry().left() > view.pageDetail()->geometry().left());
    QVERIFY(saveScreenshots(view, QStringLiteral("settings-language-ar")));

    const int english = picker->findData(QStringLiteral("en"));
    picker->setCurrentIndex(english);
    emit picker->activated(english);
    QCOMPARE(view.layoutDirection(), Qt::LeftToRight);
    QCOMPARE(view.pageRow(QStringLiteral("Language"))->label()->text(), QStringLiteral("Language"));

    // A code outside the list chooses no entry.
    testSettings().setLanguage(QStringLiteral("xx"));
    // With nothing matching "xx", the picker must show no choice rather than stay on English.
    QCOMPARE(picker->currentIndex(), -1);
}

void TestSettingsView::screenshots() {
    SettingsView view(*m_harness->store);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (const QString& title : SettingsView::pages()) {
        QString name = title.toLower();
        // Makes a file name from the title. "privacy & security" becomes "privacy---security"
        // here, and the next line drops the empty parts, leaving "privacy-security".
        name.replace(u'&', u' ').replace(u' ', u'-');
        name = name.split(u'-', Qt::SkipEmptyParts).join(u'-');
        view.resize(900, 640);
        choose(view, title);
        // The device list arrives from the server after the page is shown; without the wait the
        // picture could be of an empty page.
        if (title == u"Connected devices")
            QTRY_VERIFY_WITH_TIMEOUT(!m_harness->store->devices().isEmpty(), 20000);
        QVERIFY(saveScreenshots(view, QStringLiteral("settings-%1-wide").arg(name)));
        view.resize(560, 640);
        // 560 is compact, and because the page was chosen while wide it stays in view. The next
        // round widens the view again before choosing.
        QVERIFY(view.showsDetail());
        QVERIFY(saveScreenshots(view, QStringLiteral("settings-%1-compact").arg(name)));
    }
    // The loop ends in the compact width with a page open, so going back gives the picture of the
    // list alone.
    QTest::mouseClick(view.backButton(), Qt::LeftButton);
    QVERIFY(saveScreenshots(view, QStringLiteral("settings-list-compact")));
    QTest::mouseClick(view.signOutRow(), Qt::LeftButton);
    QVERIFY(view.confirmation());
    QVERIFY(saveScreenshots(*view.confirmation(), QStringLiteral("settings-sign-out-dialog")));
    // Turns the question down, so the dialog is not left open when the view goes away.
    view.confirmation()->reject();
}

void TestSettingsView::signingOutWithTheServerStopped() {
    // The main window and the settings panel share one store but not each other, so the window can
    // learn of the sign-out only through the store.
    RootView root(*m_harness->store, m_harness->screens());
    root.resize(900, 640);
    root.show();
    QCOMPARE(root.page(), RootView::Page::Workspace);
    SettingsView view(*m_harness->store);
    view.resize(900, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // Stopped before the click, so the server cannot confirm that the session has ended. It is not
    // started again, and no test that needs it can run after this one.
    m_server->stop();
    QTest::mouseClick(view.signOutRow(), Qt::LeftButton);
    QPointer<Confirmation> dialog = view.confirmation();
    QVERIFY(dialog);
    QTest::mouseClick(dialog->actionButton(), Qt::LeftButton);
    // The dialog closes at once, before the store has done anything.
    QVERIFY(!dialog->isVisible());
    // The user is still there right after the click, so signing out goes on from the event loop
    // and not inside the button's handler.
    QVERIFY(m_harness->store->user());

    // The window must reach the sign-in page although the server is gone. The error gets a wait of
    // its own, since it may come later than the page change.
    QTRY_COMPARE_WITH_TIMEOUT(root.page(), RootView::Page::SignIn, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_harness->store->error(), 30000);
    const QString text =
        QStringLiteral("Signed out locally. Server session revocation is not confirmed; revoke "
                       "this device from another signed-in device.");
    QCOMPARE(*m_harness->store->error(), text);
    // The message outlives the session: the window shows it over the sign-in page, word for word
    // as the store holds it.
    QVERIFY(root.errorAlert().box());
    QCOMPARE(root.errorAlert().box()->informativeText(), text);
    // The local token goes even though the server never answered, so this device can't carry on
    // with the old session.
    QVERIFY(m_harness->store->sessionToken().isEmpty());
}

QTEST_MAIN(TestSettingsView)
#include "test_settings_view.moc"
