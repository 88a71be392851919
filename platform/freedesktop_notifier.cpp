/*
 * Posts desktop notifications over D-Bus, keeping at most one call in flight for each state slot.
 * post() either sends at once or parks the content; when the reply arrives, sent() records the id
 * to replace next time and sends what was parked. requestPermission() also learns whether bodies
 * are read as markup, so asking first lets later posts use the right form.
 */
#include "freedesktop_notifier.h"

#include "services/build_config.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QPointer>
#include <QVariantMap>

namespace nerio {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

// How long the permission request waits for a service that is present but slow.
constexpr int permissionTimeoutMs = 3000;

QDBusMessage serviceCall(const QString& method) {
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

} // namespace

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus)) {
}

QCoro::Task<bool> FreedesktopNotifier::requestPermission() {
    const QPointer<FreedesktopNotifier> self(this);
    const QDBusPendingCall pending =
        m_bus.asyncCall(serviceCall(QStringLiteral("GetCapabilities")), permissionTimeoutMs);
    const QDBusMessage reply = co_await pending;
    // The notifier may have been destroyed during the wait, so `self` is tested before any member
    // is touched.
    if (!self || reply.type() != QDBusMessage::ReplyMessage)
        co_return false;
    const auto capabilities = reply.arguments().value(0).toStringList();
    m_bodyMarkup = capabilities.contains(QStringLiteral("body-markup"));
    co_return true;
}

void FreedesktopNotifier::post(Kind kind, const QString& title, const QString& body) {
    KindState& target = state(kind);
    if (target.sending) {
        // Only the newest content is kept: if A is in flight and B and then C are posted, C
        // overwrites B and later replaces A on screen.
        target.waiting = Content{title, body};
        return;
    }
    send(kind, Content{title, body});
}

void FreedesktopNotifier::send(Kind kind, const Content& content) {
    KindState& target = state(kind);
    target.sending = true;

    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(build::applicationId));
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));

    QDBusMessage call = serviceCall(QStringLiteral("Notify"));
    // The order and integer types must match the signature of Notify. A shownId of 0 replaces
    // nothing, and -1 leaves the display time to the service.
    call << QGuiApplication::applicationDisplayName() << target.shownId << QString()
         << content.title << (m_bodyMarkup ? content.body.toHtmlEscaped() : content.body)
         << QStringList() << hints << qint32(-1);

    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, kind](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                // 0 stands for failure here, as the service does not give it out as an id.
                sent(kind, reply.isValid() ? reply.value() : 0);
            });
}

void FreedesktopNotifier::sent(Kind kind, uint id) {
    KindState& target = state(kind);
    target.sending = false;
    // A failed call showed nothing; whatever was shown before is still the one to replace.
    if (id != 0)
        target.shownId = id;
    if (target.waiting) {
        // The slot is emptied before sending, or the same content would be sent again after the
        // next reply.
        const Content next = *std::exchange(target.waiting, std::nullopt);
        send(kind, next);
    }
}

FreedesktopNotifier::KindState& FreedesktopNotifier::state(Kind kind) {
    // Kinds other than NewMessage share the second slot and so replace one another.
    return m_kinds.at(kind == Kind::NewMessage ? 0 : 1);
}

} // namespace nerio
