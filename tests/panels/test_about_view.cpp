// The About page: its link rows, what they open, and their texts in another language.

#include "panels/about_view.h"
#include "services/app_settings.h"
#include "services/localization.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

using namespace nerio;

// Receives the addresses the desktop was asked to open.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    // Addresses in the order they were opened. Tests read them by index, and cleanup() empties the
    // list after each test.
    QList<QUrl> urls;

public slots:
    // QDesktopServices finds this slot by the string "open" given in initTestCase(). Renaming it
    // or changing its parameter still compiles, but the addresses no longer arrive.
    void open(const QUrl& url) { urls.append(url); }
};

class TestAboutView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void builtInProjectsAllShow();
    void rowOpensItsAddress();
    void unparsableAddressGivesNoRow_data();
    void unparsableAddressGivesNoRow();
    void textsFollowTheLanguage();

private:
    AppSettings& settings() { return AppSettings::shared(); }
    OpenedUrls m_opened;
};

// Test mode and the application names come before the first use of the settings here, so they are
// already in force when the shared settings are reached.
void TestAboutView::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("NerioTests"));
    QCoreApplication::setApplicationName(QStringLiteral("panels"));
    settings().setLanguage(QStringLiteral("en"));
    // With a handler set, a click hands its address to m_opened instead of starting a real
    // browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_opened, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_opened, "open");
}

// Runs after each test and each data row, failed ones included, so the German set by
// textsFollowTheLanguage() does not reach another test.
void TestAboutView::cleanup() {
    m_opened.urls.clear();
    settings().setLanguage(QStringLiteral("en"));
}

void TestAboutView::builtInProjectsAllShow() {
    AboutNerioView view;
    const QList<AboutProject>& projects = AboutNerioView::projects();
    QVERIFY(!projects.isEmpty());
    // A row is left out when its address does not parse, so equal sizes mean that no built-in
    // project was dropped.
    QCOMPARE(view.links().size(), projects.size());
    QSet<QString> titles;
    for (const AboutProject& project : projects) {
        QVERIFY2(AboutNerioView::projectUrl(project.address), qPrintable(project.address));
        titles.insert(project.title);
    }
    // The set keeps one of each title, so two projects sharing a title would make it smaller than
    // the list.
    QCOMPARE(titles.size(), projects.size());
    QCOMPARE(view.headingLabel()->text(), QStringLiteral("About Nerio"));
    QCOMPARE(view.introductionLabel()->text(),
             QStringLiteral("Explore the Nerio family of projects"));
}

void TestAboutView::rowOpensItsAddress() {
    const QList<AboutProject> projects{
        {QStringLiteral("First"), QStringLiteral("One"), QStringLiteral("https://one.example/a?b=1"),
         QStringLiteral("globe")},
        {QStringLiteral("Second"), QStringLiteral("Two"), QStringLiteral("https://two.example/"),
         QStringLiteral("info.circle")},
    };
    // A list passed in takes the place of the built-in projects, which keeps the expected rows
    // independent of them.
    AboutNerioView view(projects);
    view.resize(600, 400);
    view.show();
    QCOMPARE(view.links().size(), 2);

    ProjectLink* second = view.links().at(1);
    // The second row is clicked first, so the order of the opened addresses cannot be mistaken for
    // the order of the rows.
    QTest::mouseClick(second, Qt::LeftButton);
    // Compared without waiting: the handler must have been called by the time the click returns.
    QCOMPARE(m_opened.urls, (QList<QUrl>{QUrl(QStringLiteral("https://two.example/"))}));
    // A click on the texts inside the row is a click on the row.
    QTest::mouseClick(view.links().at(0)->subtitleLabel(), Qt::LeftButton);
    QCOMPARE(m_opened.urls.size(), 2);
    // The query has to survive the trip: "?b=1" is still part of the opened address.
    QCOMPARE(m_opened.urls.at(1), QUrl(QStringLiteral("https://one.example/a?b=1")));

    QCOMPARE(second->toolTip(), QStringLiteral("Open in browser\nhttps://two.example/"));
    QCOMPARE(second->accessibleName(), QStringLiteral("Second. Two"));
}

void TestAboutView::unparsableAddressGivesNoRow_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("space in the host") << QStringLiteral("https://bad host.example/");
    QTest::newRow("broken IPv6 host") << QStringLiteral("https://[::1/");
    QTest::newRow("empty") << QString();
    // QUrl accepts this text as a relative address, so a check for validity alone would let it
    // through.
    QTest::newRow("no scheme") << QStringLiteral("projects/page");
}

// The address under test sits between two good ones. Dropping it must not end the list early:
// "After" is project 2 but row 1.
void TestAboutView::unparsableAddressGivesNoRow() {
    QFETCH(QString, address);
    const QList<AboutProject> projects{
        {QStringLiteral("Before"), QStringLiteral("One"), QStringLiteral("https://before.example/"),
         QStringLiteral("globe")},
        {QStringLiteral("Broken"), QStringLiteral("Two"), address, QStringLiteral("globe")},
        {QStringLiteral("After"), QStringLiteral("Three"), QStringLiteral("https://after.example/"),
         QStringLiteral("globe")},
    };
    AboutNerioView view(projects);
    QCOMPARE(view.links().size(), 2);
    QCOMPARE(view.links().at(0)->project().title, QStringLiteral("Before"));
    QCOMPARE(view.links().at(1)->project().title, QStringLiteral("After"));
}

void TestAboutView::textsFollowTheLanguage() {
    AboutNerioView view;
    ProjectLink* link = view.links().constFirst();
    // A copy with the untranslated texts, which serve below as the keys for the German ones.
    const AboutProject project = link->project();

    settings().setLanguage(QStringLiteral("de"));
    QEvent change(QEvent::LanguageChange);
    // sendEvent() delivers before it returns and does not take ownership, so the event can live on
    // the stack. The link fetched earlier is read again afterwards, so the row must be updated in
    // place, not replaced.
    QCoreApplication::sendEvent(&view, &change);

    const Translator& translator = Translator::builtIn();
    QCOMPARE(view.headingLabel()->text(), translator.text(u"de"_qs, u"About Nerio"_qs));
    // Without this check, a lookup that gave back the English text would let the comparison above
    // pass with nothing translated.
    QVERIFY(view.headingLabel()->text() != QStringLiteral("About Nerio"));
    const QString subtitle = translator.text(u"de"_qs, project.subtitle);
    QVERIFY(subtitle != project.subtitle);
    QCOMPARE(link->subtitleLabel()->text(), subtitle);
    QVERIFY(link->toolTip().startsWith(translator.text(u"de"_qs, u"Open in browser"_qs) + u'\n'));
    // Titles stay as written.
    QCOMPARE(link->accessibleName(), project.title + u". " + subtitle);
}

QTEST_MAIN(TestAboutView)
#include "test_about_view.moc"
