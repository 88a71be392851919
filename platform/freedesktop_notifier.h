#pragma once

#include "platform/notifier.h"

#include <QDBusConnection>
#include <QObject>

#include <array>
#include <optional>

namespace nerio {

// Notifications through the desktop's notification service (org.freedesktop.Notifications on
// the session bus). Every call is asynchronous: where no service answers, nothing is shown and
// nothing waits.
class FreedesktopNotifier final : public QObject, public Notifier {
    Q_OBJECT

public:
    explicit FreedesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                                 QObject* parent = nullptr);

    // True once the notification service has answered; false where there is none.
    QCoro::Task<bool> requestPermission() override;
    void post(Kind kind, const QString& title, const QString& body) override;

private:
    struct Content {
        QString title;
        QString body;
    };

    // What the service shows for one kind. A notification posted while the previous one of its
    // kind is still on its way waits for the service's id, so that it can replace that one.
    struct KindState {
        uint shownId = 0;
        bool sending = false;
        std::optional<Content> waiting;
    };

    void send(Kind kind, const Content& content);
    void sent(Kind kind, uint id);
    KindState& state(Kind kind);

    QDBusConnection m_bus;
    std::array<KindState, 2> m_kinds;
    // Most services read the body as markup; until the service says otherwise, it is escaped.
    bool m_bodyMarkup = true;
};

} // namespace nerio
