// The desktop position service through GeoClue's D-Bus interface: a stand-in location service
// on the test session's bus (named as the system bus for this process) sees the application's
// desktop id, hands over a position, or refuses the application.

#include "platform/geoclue_position_source.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QGeoPositionInfoSource>
#include <QMutex>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

namespace nerio {
namespace {

// These have to be the names of the real service, since the client side looks for exactly them on
// the bus.
const QString serviceName = QStringLiteral("org.freedesktop.GeoClue2");
const QString managerPath = QStringLiteral("/org/freedesktop/GeoClue2/Manager");
const QString clientPath = QStringLiteral("/org/freedesktop/GeoClue2/Client/1");
const QString locationPath = QStringLiteral("/org/freedesktop/GeoClue2/Client/1/Location/1");

// What the stand-in service was told and is to answer; shared with the service's thread.
struct Script {
    // Guards the fields below, which the test's thread and the service's thread both use. Reach
    // them through locked().
    QMutex mutex;
    bool refuse = false;
    double latitude = 0;
    double longitude = 0;
    QString desktopIdAtStart;
    int starts = 0;

    // The result is returned by value and is complete before the lock is released, so a QString
    // read this way is a copy the caller can keep. The mutex is not recursive: a function that
    // calls locked() again would block forever.
    template <typename Function> auto locked(Function function) {
        QMutexLocker lock(&mutex);
        return function();
    }
};

// The position object a client is pointed to once it has started. Its properties are read on the
// service's thread while the test sets the coordinates on its own, so latitude and longitude go
// through the script's lock; the other values are fixed.
class FakeLocation : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.GeoClue2.Location")
    Q_PROPERTY(double Latitude READ latitude)
    Q_PROPERTY(double Longitude READ longitude)
    Q_PROPERTY(double Accuracy READ accuracy)
    Q_PROPERTY(double Altitude READ altitude)
    Q_PROPERTY(double Speed READ unknown)
    Q_PROPERTY(double Heading READ unknown)
    Q_PROPERTY(QString Description READ description)

public:
    explicit FakeLocation(Script& script)
        : m_script(script) {}

    double latitude() const {
        return m_script.locked([this] { return m_script.latitude; });
    }
    double longitude() const {
        return m_script.locked([this] { return m_script.longitude; });
    }
    double accuracy() const { return 30; }
    double altitude() const { return 450; }
    double unknown() const { return -1; }
    QString description() const { return {}; }

private:
    Script& m_script;
};

// Stands for the one client the manager hands out. Its own members need no lock, because once the
// service thread runs, bus calls reach them on that thread; only what the test looks at goes into
// the script. QDBusContext is what lets Start() answer a call with an error.
class FakeClient : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.GeoClue2.Client")
    Q_PROPERTY(QDBusObjectPath Location READ location)
    Q_PROPERTY(QString DesktopId READ desktopId WRITE setDesktopId)
    Q_PROPERTY(uint RequestedAccuracyLevel READ accuracyLevel WRITE setAccuracyLevel)
    Q_PROPERTY(uint DistanceThreshold READ distanceThreshold WRITE setDistanceThreshold)
    Q_PROPERTY(uint TimeThreshold READ timeThreshold WRITE setTimeThreshold)
    Q_PROPERTY(bool Active READ active)

public:
    explicit FakeClient(Script& script)
        : m_script(script) {}

    QDBusObjectPath location() const {
        // An object path cannot be empty, so "/" stands for "no location yet". The real path
        // appears once Start() has succeeded.
        return QDBusObjectPath(m_active ? locationPath : QStringLiteral("/"));
    }
    QString desktopId() const { return m_desktopId; }
    void setDesktopId(const QString& id) { m_desktopId = id; }
    uint accuracyLevel() const { return m_accuracy; }
    void setAccuracyLevel(uint level) { m_accuracy = level; }
    uint distanceThreshold() const { return 0; }
    // The thresholds can be written, as a client may set them, but the value is dropped and reads
    // back as 0.
    void setDistanceThreshold(uint) {}
    uint timeThreshold() const { return 0; }
    void setTimeThreshold(uint) {}
    bool active() const { return m_active; }

public slots:
    void Start() {
        // The count, the desktop id and the decision are handled under one lock, so the test
        // cannot see a start without its id. Refused starts count too. The reply is sent after the
        // lock is released.
        const bool refuse = m_script.locked([this] {
            ++m_script.starts;
            m_script.desktopIdAtStart = m_desktopId;
            return m_script.refuse;
        });
        if (refuse) {
            // An explicit error reply replaces the normal one, so the return that follows sends
            // nothing more to the caller. The client stays inactive and its location stays "/".
            sendErrorReply(QDBusError::AccessDenied,
                           QStringLiteral("'%1' disallowed, no agent for UID 0").arg(m_desktopId));
            return;
        }
        m_active = true;
    }
    void Stop() { m_active = false; }

signals:
    void LocationUpdated(const QDBusObjectPath& oldLocation, const QDBusObjectPath& newLocation);

private:
    Script& m_script;
    QString m_desktopId;
    uint m_accuracy = 0;
    bool m_active = false;
};

class FakeManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.GeoClue2.Manager")
    Q_PROPERTY(uint AvailableAccuracyLevel READ availableAccuracyLevel)
    Q_PROPERTY(bool InUse READ inUse)

public:
    uint availableAccuracyLevel() const { return 8; }
    bool inUse() const { return false; }

public slots:
    // Both calls give out the same path, so there is a single client object however often one is
    // asked for. DeleteClient() leaves it in place, which lets the next test use it again.
    QDBusObjectPath GetClient() { return QDBusObjectPath(clientPath); }
    QDBusObjectPath CreateClient() { return QDBusObjectPath(clientPath); }
    void DeleteClient(const QDBusObjectPath&) {}
};

// The stand-in service with its own connection and its own thread: the position service asks
// for properties with blocking calls, which a service on the test's thread could not answer.
class FakeGeoClue {
public:
    explicit FakeGeoClue(Script& script)
        : m_manager(new FakeManager)
        , m_client(new FakeClient(script))
        , m_location(new FakeLocation(script)) {
        // Bus calls are delivered on the thread an object belongs to, so all of them move before
        // the thread starts. The three service objects have no parent, as Qt refuses to move an
        // object that has one; the destructor therefore deletes them by hand.
        m_host.moveToThread(&m_thread);
        for (QObject* object : std::initializer_list<QObject*>{m_manager, m_client, m_location})
            object->moveToThread(&m_thread);
        m_thread.start();
    }

    ~FakeGeoClue() {
        // The connection is closed and the objects are deleted on the thread they live on. The
        // call blocks until that is done, and only then is the thread stopped. wait() is needed
        // because a QThread must not be destroyed while it still runs.
        QMetaObject::invokeMethod(
            &m_host,
            [this] {
                QDBusConnection::disconnectFromBus(connectionName);
                delete m_manager;
                delete m_client;
                delete m_location;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    bool start() {
        bool registered = false;
        // Runs on the service's thread and blocks, so the reference to the local `registered`
        // stays valid. It must be called from another thread; from the service's own it would
        // deadlock.
        QMetaObject::invokeMethod(
            &m_host,
            [this, &registered] {
                QDBusConnection bus =
                    QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
                const auto options = QDBusConnection::ExportAllSlots |
                                     QDBusConnection::ExportAllSignals |
                                     QDBusConnection::ExportAllProperties;
                // The service name comes last, so whoever sees the name on the bus finds the
                // objects already there. The chain stops at the first failure, for instance when
                // another process owns the name, and start() then returns false.
                registered = bus.registerObject(managerPath, m_manager, options) &&
                             bus.registerObject(clientPath, m_client, options) &&
                             bus.registerObject(locationPath, m_location, options) &&
                             bus.registerService(serviceName);
            },
            Qt::BlockingQueuedConnection);
        return registered;
    }

private:
    // A connection under a name of its own, apart from the shared bus connections of the process.
    // The destructor closes it by the same name.
    static inline const QString connectionName = QStringLiteral("fake-geoclue");

    QThread m_thread;
    // It has no work of its own: it is the target that brings the lambdas of start() and the
    // destructor onto the thread.
    QObject m_host; // where the service's work runs, on its thread
    FakeManager* m_manager;
    FakeClient* m_client;
    FakeLocation* m_location;
};

} // namespace

class TestGeocluePositionSource : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void deliversThePositionToTheNamedApplication();
    void refusalIsAnAccessError();

private:
    // Declared before the service, which holds a reference to it, so that it is destroyed after
    // the service.
    Script m_script;
    std::unique_ptr<FakeGeoClue> m_service;
};

void TestGeocluePositionSource::initTestCase() {
    // Comes first, as it moves the standard paths to test locations: init() deletes a file under
    // them, and that must not be the user's own.
    QStandardPaths::setTestModeEnabled(true);
    // The location service lives on the system bus; here the test session's bus stands in.
    const QByteArray session = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    QVERIFY2(!session.isEmpty(), "run inside scripts/test-session");
    // Set before anything in this test uses the system bus, because the address is read when the
    // connection is made.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", session);
    // Qt hides its GeoClue plugin from tests, which would otherwise meet the real service;
    // this one meets the stand-in.
    qunsetenv("QT_QTESTLIB_RUNNING");
    m_service = std::make_unique<FakeGeoClue>(m_script);
    QVERIFY(m_service->start());
}

void TestGeocluePositionSource::init() {
    // Qt's GeoClue service keeps the last position in a file and reports it first when it
    // starts; each case starts without one.
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                  QStringLiteral("/qtposition-geoclue2"));
    // Starts each case with a service that accepts and with nothing recorded. The coordinates are
    // left as they are; the case that needs them sets its own.
    m_script.locked([this] {
        m_script.refuse = false;
        m_script.starts = 0;
        m_script.desktopIdAtStart.clear();
        return 0;
    });
}

void TestGeocluePositionSource::deliversThePositionToTheNamedApplication() {
    m_script.locked([this] {
        m_script.latitude = 41.2995;
        m_script.longitude = 69.2401;
        return 0;
    });
    GeocluePositionSource positions(QStringLiteral("org.nerio.Messenger"));
    QObject owner;
    QGeoPositionInfoSource* service = positions.createService(&owner);
    QVERIFY(service);
    // The service belongs to the object passed in and is deleted with it, so the test does not
    // delete it.
    QCOMPARE(service->parent(), &owner);
    QCOMPARE(service->sourceName(), QStringLiteral("geoclue2"));

    // The spy is in place before the updates start, so even a position reported at once is
    // counted.
    QSignalSpy fixes(service, &QGeoPositionInfoSource::positionUpdated);
    service->startUpdates();
    QTRY_COMPARE(fixes.size(), 1);
    const auto fix = fixes.first().first().value<QGeoPositionInfo>();
    QCOMPARE(fix.coordinate().latitude(), 41.2995);
    QCOMPARE(fix.coordinate().longitude(), 69.2401);
    // The position just delivered also has to be kept as the last known one.
    QCOMPARE(service->lastKnownPosition().coordinate(), fix.coordinate());
    // The id as it was when Start() arrived, which shows that it had been set before the start and
    // not after it.
    QCOMPARE(m_script.locked([this] { return m_script.desktopIdAtStart; }),
             QStringLiteral("org.nerio.Messenger"));
    service->stopUpdates();
}

void TestGeocluePositionSource::refusalIsAnAccessError() {
    m_script.locked([this] {
        m_script.refuse = true;
        return 0;
    });
    GeocluePositionSource positions(QStringLiteral("org.nerio.Messenger"));
    QObject owner;
    QGeoPositionInfoSource* service = positions.createService(&owner);
    QVERIFY(service);
    QSignalSpy errors(service, &QGeoPositionInfoSource::errorOccurred);
    QSignalSpy fixes(service, &QGeoPositionInfoSource::positionUpdated);
    service->startUpdates();
    // The refusal travels from the D-Bus error reply in FakeClient::Start() to errorOccurred, so
    // it is waited for.
    QTRY_COMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().value<QGeoPositionInfoSource::Error>(),
             QGeoPositionInfoSource::AccessError);
    // The service was asked once: at this point the refusal has not led to another try.
    QCOMPARE(m_script.locked([this] { return m_script.starts; }), 1);
    QCOMPARE(fixes.size(), 0);
    // This holds only because init() removed the stored position; the one from the test before
    // could otherwise be reported here.
    QVERIFY(!service->lastKnownPosition().isValid());
}

} // namespace nerio

// Runs with a plain QCoreApplication: D-Bus and the position service need an event loop but no
// display.
QTEST_GUILESS_MAIN(nerio::TestGeocluePositionSource)
#include "test_geoclue_position_source.moc"
