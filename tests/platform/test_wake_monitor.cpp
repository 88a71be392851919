#include "platform/logind_wake_monitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

namespace nerio {
namespace {

const QString logindName = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");

// Answers a ping from a sender once everything that sender sent before has been delivered:
// the bus keeps one sender's messages in order.
class Marker : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.nerio.TestMarker")

public:
    int pings = 0;

public slots:
    void Ping() { ++pings; }
};

// One more connection to the session bus, standing in for logind or for someone else.
class Peer {
public:
    explicit Peer(const QString& name)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)) {}

    ~Peer() {
        if (m_ownsLogindName)
            m_bus.unregisterService(logindName);
        QDBusConnection::disconnectFromBus(m_bus.name());
    }

    bool takeLogindName() {
        m_ownsLogindName = m_bus.registerService(logindName);
        return m_ownsLogindName;
    }

    void emitSignal(const QString& path, const QString& interface, const QString& name,
                    const QVariantList& arguments) {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
        signal.setArguments(arguments);
        m_bus.send(signal);
    }

    // Returns once the test's own connection has taken a call this peer sent after everything
    // else; a signal sent before it may still be on its way to its receiver.
    void flush(const Marker& marker) {
        const int before = marker.pings;
        m_bus.call(QDBusMessage::createMethodCall(
                       QDBusConnection::sessionBus().baseService(), QStringLiteral("/marker"),
                       QStringLiteral("org.nerio.TestMarker"), QStringLiteral("Ping")),
                   QDBus::NoBlock);
        QTRY_COMPARE_WITH_TIMEOUT(marker.pings, before + 1, 5000);
    }

private:
    QDBusConnection m_bus;
    bool m_ownsLogindName = false;
};

} // namespace

class TestWakeMonitor : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void wakesOnlyOnLogindsWakeSignal_data();
    void wakesOnlyOnLogindsWakeSignal();
    void withoutABusNothingHappens();

private:
    Marker m_marker;
};

void TestWakeMonitor::initTestCase() {
    QVERIFY2(QDBusConnection::sessionBus().isConnected(),
             "needs a D-Bus session: run inside scripts/test-session");
    QVERIFY(QDBusConnection::sessionBus().registerObject(QStringLiteral("/marker"), &m_marker,
                                                         QDBusConnection::ExportAllSlots));
}

void TestWakeMonitor::cleanupTestCase() {
    QDBusConnection::sessionBus().unregisterObject(QStringLiteral("/marker"));
}

void TestWakeMonitor::wakesOnlyOnLogindsWakeSignal_data() {
    QTest::addColumn<bool>("fromLogind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<int>("wakes");

    QTest::newRow("woke") << true << logindPath << managerInterface
                          << QStringLiteral("PrepareForSleep") << QVariantList{false} << 1;
    QTest::newRow("going to sleep") << true << logindPath << managerInterface
                                    << QStringLiteral("PrepareForSleep") << QVariantList{true} << 0;
    QTest::newRow("another signal")
        << true << logindPath << managerInterface << QStringLiteral("PrepareForShutdown")
        << QVariantList{false} << 0;
    QTest::newRow("another object")
        << true << QStringLiteral("/org/freedesktop/login1/seat") << managerInterface
        << QStringLiteral("PrepareForSleep") << QVariantList{false} << 0;
    QTest::newRow("not from logind")
        << false << logindPath << managerInterface << QStringLiteral("PrepareForSleep")
        << QVariantList{false} << 0;
}

void TestWakeMonitor::wakesOnlyOnLogindsWakeSignal() {
    QFETCH(bool, fromLogind);
    QFETCH(QString, path);
    QFETCH(QString, interface);
    QFETCH(QString, name);
    QFETCH(QVariantList, arguments);
    QFETCH(int, wakes);
    Peer logind(QStringLiteral("logind"));
    Peer stranger(QStringLiteral("stranger"));
    QVERIFY(logind.takeLogindName());
    LogindWakeMonitor monitor(QDBusConnection::sessionBus());
    QSignalSpy woke(&monitor, &WakeMonitor::woke);

    Peer& sender = fromLogind ? logind : stranger;
    sender.emitSignal(path, interface, name, arguments);
    sender.flush(m_marker);

    // The marker's call can be handled before the signal reaches the monitor (seen about once
    // in 300 runs on a loaded machine): a wake is waited for; no wake is judged at the marker.
    QTRY_COMPARE_WITH_TIMEOUT(woke.count(), wakes, 5000);
}

void TestWakeMonitor::withoutABusNothingHappens() {
    const QDBusConnection nowhere = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/nerio-test-bus"), QStringLiteral("nowhere"));
    QVERIFY(!nowhere.isConnected());

    LogindWakeMonitor monitor(nowhere);
    QSignalSpy woke(&monitor, &WakeMonitor::woke);
    QTest::qWait(0);

    QCOMPARE(woke.count(), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

} // namespace nerio

QTEST_GUILESS_MAIN(nerio::TestWakeMonitor)
#include "test_wake_monitor.moc"
