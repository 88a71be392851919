// The "Connected devices" page: which rows offer "Revoke device", the status line, and revoking
// another device of the account on the development server.

#include "settings_fixture.h"

#include "panels/devices_page.h"
#include "tests/support/dev_server.h"

#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>

using namespace nerio;
using namespace nerio::test;

// The two data-driven tests build DeviceRow widgets from hand-written JSON and never contact the
// server. Only revokingAnotherDevice() does: it signs one account in from two harnesses, revokes
// one session through the SettingsView of the other, and then checks the result from both sides.
// There is no init() or cleanup(), so each test makes and drops what it needs, and only the server
// and the English language setting are shared.
class TestSettingsDevices : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void revokeOffered_data();
    void revokeOffered();
    void statusLine_data();
    void statusLine();
    void revokingAnotherDevice();

private:
    std::unique_ptr<DevServer> m_server;
};

void TestSettingsDevices::initTestCase() {
    testSettings().setLanguage(QStringLiteral("en"));
    // The host differs from those in the other two settings tests, so servers running side by side
    // do not share one.
    m_server = std::make_unique<DevServer>(QStringLiteral("127.0.0.223"));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    qputenv("NERIO_EXTRA_CA_FILE", m_server->authorityFile().toLocal8Bit());
}

// The cells are raw JSON, so a row can tell true, 1 and "true" apart. Together they fix the rule:
// the button is offered when the status is exactly the text "active" and "current" is neither true
// nor 1. A missing "current" counts as another device; a missing status offers nothing.
void TestSettingsDevices::revokeOffered_data() {
    QTest::addColumn<QByteArray>("current"); // the JSON of "current"; empty: absent
    QTest::addColumn<QByteArray>("status");  // the JSON of "status"; empty: absent
    QTest::addColumn<bool>("offered");
    QTest::newRow("this device") << QByteArray("true") << QByteArray("\"active\"") << false;
    QTest::newRow("another device") << QByteArray("false") << QByteArray("\"active\"") << true;
    QTest::newRow("current absent") << QByteArray() << QByteArray("\"active\"") << true;
    QTest::newRow("current 1") << QByteArray("1") << QByteArray("\"active\"") << false;
    QTest::newRow("current 0") << QByteArray("0") << QByteArray("\"active\"") << true;
    QTest::newRow("current 2") << QByteArray("2") << QByteArray("\"active\"") << true;
    QTest::newRow("current as text") << QByteArray("\"true\"") << QByteArray("\"active\"") << true;
    QTest::newRow("capitalised status") << QByteArray("false") << QByteArray("\"Active\"") << false;
    QTest::newRow("revoked") << QByteArray("false") << QByteArray("\"revoked\"") << false;
    QTest::newRow("status absent") << QByteArray("false") << QByteArray() << false;
    QTest::newRow("status a number") << QByteArray("false") << QByteArray("1") << false;
}

void TestSettingsDevices::revokeOffered() {
    QFETCH(QByteArray, current);
    QFETCH(QByteArray, status);
    QFETCH(bool, offered);
    // Absent cells leave their key out altogether. "current absent", for example, gives
    // {"device_uid":"D-1","label":"Laptop","status":"active"}.
    QByteArray json = "{\"device_uid\":\"D-1\",\"label\":\"Laptop\"";
    if (!current.isEmpty())
        json += ",\"current\":" + current;
    if (!status.isEmpty())
        json += ",\"status\":" + status;
    json += '}';
    const Row device(QJsonDocument::fromJson(json).object());
    // Guards the test itself: a slip in the JSON above would parse to an empty object, and rows
    // expecting no button would then pass for the wrong reason.
    QCOMPARE(device.string(u"device_uid"), QStringLiteral("D-1"));

    DeviceRow row(device);
    // A row that offers nothing has no button at all, so callers test the pointer, not its
    // visibility.
    QCOMPARE(row.revokeButton() != nullptr, offered);
    QCOMPARE(row.nameLabel()->text(), QStringLiteral("Laptop"));
    if (offered) {
        // The lambda holds a reference to this list, which ends with the block, while the
        // connection lasts as long as `row`. Nothing may click the button after the block.
        QList<Row> requested;
        connect(&row, &DeviceRow::revokeRequested, this,
                [&requested](const Row& asked) { requested.append(asked); });
        row.show();
        QTest::mouseClick(row.revokeButton(), Qt::LeftButton);
        QCOMPARE(requested.size(), 1);
        // The signal hands over the whole device, not just its id.
        QCOMPARE(requested.at(0).value(), device.value());
    }
}

void TestSettingsDevices::statusLine_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("line");
    QTest::newRow("status and date")
        << QByteArray(R"({"status":"active","last_seen_at":"2024-05-01 10:20:30"})")
        << QStringLiteral("active \u00B7 2024-05-01 10:20:30");
    // The separator stays even with nothing on either side of it.
    QTest::newRow("neither") << QByteArray("{}") << QStringLiteral(" \u00B7 ");
    // A numeric time is shown digit for digit, not turned into a date.
    QTest::newRow("a number") << QByteArray(R"({"status":"revoked","last_seen_at":1700000000})")
                              << QStringLiteral("revoked \u00B7 1700000000");
}

void TestSettingsDevices::statusLine() {
    QFETCH(QByteArray, json);
    QFETCH(QString, line);
    const Row device(QJsonDocument::fromJson(json).object());
    QCOMPARE(deviceStatusLine(device), line);
    DeviceRow row(device);
    QCOMPARE(row.statusLabel()->text(), line);
    // Status and time come from the server, so any markup in them must appear as typed characters.
    QCOMPARE(row.statusLabel()->textFormat(), Qt::PlainText);
}

void TestSettingsDevices::revokingAnotherDevice() {
    ShellHarness laptop(m_server->baseUrl());
    signIn(laptop, QStringLiteral("dana"));
    ShellHarness desktop(m_server->baseUrl());
    signIn(desktop, QStringLiteral("dana"), false);

    SettingsView view(*laptop.store);
    view.resize(900, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    choose(view, QStringLiteral("Connected devices"));
    auto* page = qobject_cast<DevicesPage*>(view.pageContent());
    QVERIFY(page);
    // Two sign-ins to the same account make two devices, and so two rows.
    QTRY_COMPARE_WITH_TIMEOUT(page->rows().size(), 2, 20000);

    // This device offers no revocation; the other one does.
    DeviceRow* other = nullptr;
    for (DeviceRow* row : page->rows()) {
        if (isCurrentDevice(row->device()))
            QVERIFY(!row->revokeButton());
        else
            other = row;
    }
    QVERIFY(other && other->revokeButton());
    // Kept as text because the row is looked up again by this id after the list has been reloaded,
    // rather than through the old pointer.
    const QString otherId = other->device().string(u"device_uid");
    QVERIFY(saveScreenshots(view, QStringLiteral("settings-devices-two")));

    // Dismissing the question sends nothing.
    QTest::mouseClick(other->revokeButton(), Qt::LeftButton);
    // A QPointer turns null when the dialog is destroyed, which lets the test wait below for its
    // deletion.
    QPointer<Confirmation> dialog = view.confirmation();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(dialog->text(), QStringLiteral("Revoke this device?"));
    QCOMPARE(dialog->actionButton()->text(), QStringLiteral("Revoke device"));
    QCOMPARE(view.deviceToRevoke()->string(u"device_uid"), otherId);
    QVERIFY(saveScreenshots(*dialog, QStringLiteral("settings-revoke-dialog")));
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    QVERIFY(!view.deviceToRevoke());
    QTRY_VERIFY(!dialog);
    // Loads the list anew, so the statuses checked next are the server's present ones and not
    // those from before the question.
    QVERIFY(!run(laptop.store->loadDevices()).failed());
    for (const Row& device : laptop.store->devices())
        QCOMPARE(device.string(u"status"), QStringLiteral("active"));

    // Asked again and confirmed: the dialog closes at once, the server revokes the device and
    // the list shows what it reports.
    other = nullptr;
    for (DeviceRow* row : page->rows()) {
        if (row->device().string(u"device_uid") == otherId)
            other = row;
    }
    QVERIFY(other && other->revokeButton());
    QTest::mouseClick(other->revokeButton(), Qt::LeftButton);
    dialog = view.confirmation();
    QVERIFY(dialog);
    QTest::mouseClick(dialog->actionButton(), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    QVERIFY(!view.deviceToRevoke());
    // Accepts either way the server may report it: the device still listed with the status
    // "revoked", or no longer listed.
    const auto revoked = [&] {
        for (const Row& device : laptop.store->devices()) {
            if (device.string(u"device_uid") == otherId)
                return device.string(u"status") == u"revoked";
        }
        return true; // gone
    };
    QTRY_VERIFY_WITH_TIMEOUT(revoked(), 20000);
    QVERIFY(!laptop.store->error());
    // Neither remaining kind of row has a button: this device never offers one, and a revoked one
    // no longer does.
    for (DeviceRow* row : page->rows())
        QVERIFY(!row->revokeButton());

    // The revoked device's session has ended on the server.
    const Outcome<bool> refused = run(desktop.store->loadDevices());
    QVERIFY(refused.failed());
    QCOMPARE(refused.status, 401);
}

QTEST_MAIN(TestSettingsDevices)
#include "test_settings_devices.moc"
