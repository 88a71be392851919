#pragma once

#include "platform/notifier.h"

#include <QList>
#include <QObject>

namespace nerio {

// Records what would have been shown. The permission request answers at once, or, after
// holdPermission(), only when the test calls answerPermission().
class FakeNotifier final : public QObject, public Notifier {
    Q_OBJECT

public:
    struct Posted {
        Kind kind;
        QString title;
        QString body;
        friend bool operator==(const Posted&, const Posted&) = default;
    };

    QCoro::Task<bool> requestPermission() override;
    void post(Kind kind, const QString& title, const QString& body) override;

    // The answer requestPermission() gives; true unless set otherwise.
    void setPermission(bool granted);
    // Makes the next requests wait until answerPermission().
    void holdPermission();
    // Answers the waiting requests (they resume on the next turn of the event loop) and any
    // later ones with `granted`.
    void answerPermission(bool granted);

    int permissionRequests() const { return m_permissionRequests; }
    const QList<Posted>& posted() const { return m_posted; }

signals:
    void permissionAnswered(bool granted);

private:
    bool m_granted = true;
    bool m_holding = false;
    int m_permissionRequests = 0;
    QList<Posted> m_posted;
};

} // namespace nerio
