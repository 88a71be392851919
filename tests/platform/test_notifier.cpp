#include "platform/freedesktop_notifier.h"
#include "services/build_config.h"
#include "tests/support/fake_notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QTest>

#include <memory>

namespace nerio {
namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString servicePath = QStringLiteral("/org/freedesktop/Notifications");

// A notification service on its own connection to the session bus. It records every Notify
// call and hands out ids of its own choosing, so the test sees which id the client sends back.
class FakeNotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString appName;
        uint replacesId;
        QString summary;
        QString body;
        QVariantMap hints;
        int expireTimeout;
    };

    QList<Call> calls;
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("body-markup")};
    // When set, Notify calls get no answer until answerHeld().
    bool holdAnswers = false;

    explicit FakeNotificationService(const QString& connectionName)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)) {}

    ~FakeNotificationService() override {
        m_bus.unregisterService(serviceName);
        m_bus.unregisterObject(servicePath);
        QDBusConnection::disconnectFromBus(m_bus.name());
    }

    bool start() {
        return m_bus.registerObject(servicePath, this, QDBusConnection::ExportAllSlots) &&
               m_bus.registerService(serviceName);
    }

    void answerHeld() {
        for (const QDBusMessage& call : std::exchange(m_held, {}))
            m_bus.send(
                call.createReply(QVariant::fromValue(idFor(call.arguments().at(1).toUInt()))));
    }

public slots:
    QStringList GetCapabilities() { return capabilities; }

    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout) {
        Q_UNUSED(appIcon);
        Q_UNUSED(actions);
        // Other programs on the same bus are none of this test's business.
        if (message().service() != QDBusConnection::sessionBus().baseService())
            return idFor(replacesId);
        calls.append({appName, replacesId, summary, body, hints, expireTimeout});
        if (holdAnswers) {
            setDelayedReply(true);
            m_held.append(message());
            return 0;
        }
        return idFor(replacesId);
    }

private:
    // A replaced notification keeps its id; a new one gets the next of a series that does not
    // start at 1, so a client that invents ids is caught.
    uint idFor(uint replacesId) { return replacesId != 0 ? replacesId : m_nextId++; }

    QDBusConnection m_bus;
    QList<QDBusMessage> m_held;
    uint m_nextId = 41;
};

using Kind = Notifier::Kind;

QCoro::Task<void> askPermission(Notifier& notifier, std::shared_ptr<std::optional<bool>> answer) {
    *answer = co_await notifier.requestPermission();
}

} // namespace

class TestNotifier : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void kindsReplaceTheirOwnLast_data();
    void kindsReplaceTheirOwnLast();
    void postWhileTheServiceIsSlowDoesNotWait();
    void bodyIsPlainText_data();
    void bodyIsPlainText();
    void withoutAServiceNothingIsShownAndNothingFails();
    void fakeNotifierAnswersWhenTold();

private:
    std::unique_ptr<FakeNotificationService> m_service;
};

void TestNotifier::initTestCase() {
    QVERIFY2(QDBusConnection::sessionBus().isConnected(),
             "needs a D-Bus session: run inside scripts/test-session");
}

void TestNotifier::cleanup() {
    m_service.reset();
    QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(serviceName));
}

void TestNotifier::kindsReplaceTheirOwnLast_data() {
    QTest::addColumn<QList<Kind>>("posts");
    QTest::addColumn<QList<uint>>("replacesIds");

    const Kind message = Kind::NewMessage;
    const Kind call = Kind::IncomingCall;
    QTest::newRow("first of a kind replaces nothing") << QList<Kind>{message} << QList<uint>{0};
    QTest::newRow("a second message replaces the first")
        << QList<Kind>{message, message} << QList<uint>{0, 41};
    QTest::newRow("each kind has its own place")
        << QList<Kind>{message, call, message, call} << QList<uint>{0, 0, 41, 42};
    QTest::newRow("a call does not replace a message")
        << QList<Kind>{message, call} << QList<uint>{0, 0};
    QTest::newRow("a run of messages keeps one place")
        << QList<Kind>{message, message, message, message} << QList<uint>{0, 41, 41, 41};
}

void TestNotifier::kindsReplaceTheirOwnLast() {
    QFETCH(QList<Kind>, posts);
    QFETCH(QList<uint>, replacesIds);
    m_service = std::make_unique<FakeNotificationService>(QStringLiteral("notification-service"));
    QVERIFY(m_service->start());
    FreedesktopNotifier notifier;

    // Each post waits until the service has seen the previous one, as the poll loop's posts
    // are seconds apart.
    for (qsizetype i = 0; i < posts.size(); ++i) {
        notifier.post(posts.at(i), QStringLiteral("Nerio Messenger"),
                      QStringLiteral("post %1").arg(i));
        QTRY_COMPARE(m_service->calls.size(), i + 1);
    }

    QList<uint> sent;
    for (const auto& call : std::as_const(m_service->calls)) {
        sent << call.replacesId;
        QCOMPARE(call.summary, QStringLiteral("Nerio Messenger"));
    }
    QCOMPARE(sent, replacesIds);
}

void TestNotifier::postWhileTheServiceIsSlowDoesNotWait() {
    m_service = std::make_unique<FakeNotificationService>(QStringLiteral("notification-service"));
    QVERIFY(m_service->start());
    m_service->holdAnswers = true;
    FreedesktopNotifier notifier;
    const QString title = QStringLiteral("Nerio Messenger");

    // The service has not answered the first call when the next two come: post() returns at
    // once, and only the latest waits, to replace the first once its id is known.
    notifier.post(Kind::NewMessage, title, QStringLiteral("first"));
    notifier.post(Kind::NewMessage, title, QStringLiteral("second"));
    notifier.post(Kind::NewMessage, title, QStringLiteral("third"));
    notifier.post(Kind::IncomingCall, title, QStringLiteral("call"));
    QTRY_COMPARE(m_service->calls.size(), 2);

    m_service->holdAnswers = false;
    m_service->answerHeld();
    QTRY_COMPARE(m_service->calls.size(), 3);

    QCOMPARE(m_service->calls.at(0).body, QStringLiteral("first"));
    QCOMPARE(m_service->calls.at(1).body, QStringLiteral("call"));
    QCOMPARE(m_service->calls.at(2).body, QStringLiteral("third"));
    QCOMPARE(m_service->calls.at(2).replacesId, 41u);
}

void TestNotifier::bodyIsPlainText_data() {
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("sentBody");

    const QStringList markup{QStringLiteral("body"), QStringLiteral("body-markup")};
    const QStringList plain{QStringLiteral("body")};
    QTest::newRow("markup service, tags escaped")
        << markup << QStringLiteral("<b>Hi</b> & bye")
        << QStringLiteral("&lt;b&gt;Hi&lt;/b&gt; &amp; bye");
    QTest::newRow("plain service, text as it is")
        << plain << QStringLiteral("<b>Hi</b> & bye") << QStringLiteral("<b>Hi</b> & bye");
    QTest::newRow("ordinary text unchanged")
        << markup << QStringLiteral("Nouveau message") << QStringLiteral("Nouveau message");
}

void TestNotifier::bodyIsPlainText() {
    QFETCH(QStringList, capabilities);
    QFETCH(QString, body);
    QFETCH(QString, sentBody);
    m_service = std::make_unique<FakeNotificationService>(QStringLiteral("notification-service"));
    m_service->capabilities = capabilities;
    QVERIFY(m_service->start());
    FreedesktopNotifier notifier;
    auto granted = std::make_shared<std::optional<bool>>();
    askPermission(notifier, granted);
    QTRY_VERIFY(granted->has_value());
    QVERIFY(granted->value());

    notifier.post(Kind::IncomingCall, QStringLiteral("<Nerio>"), body);
    QTRY_COMPARE(m_service->calls.size(), 1);

    const auto& call = m_service->calls.first();
    QCOMPARE(call.body, sentBody);
    QCOMPARE(call.summary, QStringLiteral("<Nerio>"));
    QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(),
             QString::fromLatin1(build::applicationId));
    QCOMPARE(call.expireTimeout, -1);
}

void TestNotifier::withoutAServiceNothingIsShownAndNothingFails() {
    FreedesktopNotifier notifier;
    const auto requestPermission = [&notifier] {
        auto granted = std::make_shared<std::optional<bool>>();
        askPermission(notifier, granted);
        return granted;
    };

    notifier.post(Kind::NewMessage, QStringLiteral("Nerio Messenger"), QStringLiteral("lost"));
    notifier.post(Kind::NewMessage, QStringLiteral("Nerio Messenger"), QStringLiteral("lost too"));
    // The bus answers in order, so once the second permission request has failed, the second
    // notification (sent when the first one failed) has failed as well.
    const auto first = requestPermission();
    QTRY_VERIFY(first->has_value());
    QVERIFY(!first->value());
    const auto second = requestPermission();
    QTRY_VERIFY(second->has_value());
    QVERIFY(!second->value());

    // Once a service appears, the next notification is shown as a new one: the failed calls
    // left no id behind to replace.
    m_service = std::make_unique<FakeNotificationService>(QStringLiteral("notification-service"));
    QVERIFY(m_service->start());
    notifier.post(Kind::NewMessage, QStringLiteral("Nerio Messenger"), QStringLiteral("shown"));
    QTRY_COMPARE(m_service->calls.size(), 1);
    QCOMPARE(m_service->calls.first().body, QStringLiteral("shown"));
    QCOMPARE(m_service->calls.first().replacesId, 0u);
}

void TestNotifier::fakeNotifierAnswersWhenTold() {
    // The store's tests rely on this stand-in to hold an activation at the permission request.
    FakeNotifier notifier;
    notifier.holdPermission();
    auto first = std::make_shared<std::optional<bool>>();
    auto second = std::make_shared<std::optional<bool>>();
    askPermission(notifier, first);
    askPermission(notifier, second);
    QVERIFY(!first->has_value());

    notifier.answerPermission(false);

    QTRY_COMPARE(*first, std::optional<bool>(false));
    QTRY_COMPARE(*second, std::optional<bool>(false));
    QCOMPARE(notifier.permissionRequests(), 2);
    auto later = std::make_shared<std::optional<bool>>();
    askPermission(notifier, later);
    QCOMPARE(*later, std::optional<bool>(false));
}

} // namespace nerio

QTEST_MAIN(nerio::TestNotifier)
#include "test_notifier.moc"
