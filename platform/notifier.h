#pragma once

#include <QCoroTask>
#include <QString>

namespace nerio {

// Local notifications for the signed-in user. Each kind has one fixed place: a new
// notification of a kind replaces the last one of that kind.
class Notifier {
public:
    enum class Kind { NewMessage, IncomingCall };

    virtual ~Notifier() = default;

    // Asks whether notifications can be shown and completes with the answer. The answer changes
    // nothing else: post() tries either way.
    virtual QCoro::Task<bool> requestPermission() = 0;

    // Shows a notification at once, in place of the last one of `kind`. Returns at once and never
    // fails; where nothing can show notifications, nothing is shown. Both texts are plain text.
    virtual void post(Kind kind, const QString& title, const QString& body) = 0;
};

} // namespace nerio
