#pragma once

#include "platform/call_windows.h"
#include "platform/clock.h"

#include <QList>
#include <QObject>
#include <QUrl>

#include <chrono>

namespace nerio {

class AppSettings;
class CallWindow;

// The application's call windows: it opens them and keeps each until it has closed and its
// last request has ended. The store and the conversation header reach it as CallWindows.
class CallWindowList final : public QObject, public CallWindows {
    Q_OBJECT

public:
    // How long callsEnded() waits at most.
    static constexpr std::chrono::milliseconds endWait{5000};

    // Sets the application up for the call windows' web engine: graphics contexts shared with
    // the widgets, and the engine's own log off. Call it before the QApplication is created.
    static void prepareApplication();

    // `settings` gives the page the interface language; `clock` times the windows' wait for
    // their page. Both must outlive the list.
    CallWindowList(QUrl serverBase, const AppSettings& settings, Clock& clock = Clock::system(),
                   QObject* parent = nullptr);
    ~CallWindowList() override;

    void open(const QString& token, qint64 conversation, const QString& kind,
              const QString& peerName, const QString& peerAvatar, qint64 callID) override;
    void closeAll() override;
    QCoro::Task<> callsEnded() override;

    // Every window from its opening until it has finished, in the order they were opened.
    const QList<CallWindow*>& windows() const { return m_windows; }
    // A start or end request of some window is still running.
    bool hasRequestRunning() const;

signals:
    void windowsChanged();
    // A request of some window started or ended.
    void requestsChanged();

private:
    QUrl m_serverBase;
    const AppSettings& m_settings;
    Clock& m_clock;
    QList<CallWindow*> m_windows;
};

} // namespace nerio
