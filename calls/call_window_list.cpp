#include "call_window_list.h"

#include "calls/call_window.h"
#include "services/app_settings.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <utility>

namespace nerio {

namespace {

// Resumes a coroutine once, on the next turn of the event loop after the list's last request
// has ended, its wait is over or the list is gone, however many changes come meanwhile.
class EndWatch final : public QObject {
public:
    EndWatch(const CallWindowList& list, std::chrono::milliseconds wait,
             std::coroutine_handle<> waiting)
        : m_waiting(waiting) {
        connect(&list, &CallWindowList::requestsChanged, this, [this, &list] {
            if (!list.hasRequestRunning())
                finish();
        });
        connect(&list, &QObject::destroyed, this, &EndWatch::finish);
        // Never early: a coarse timer may fire a little before its time.
        QTimer::singleShot(wait, Qt::PreciseTimer, this, &EndWatch::finish);
    }

private:
    void finish() {
        if (std::exchange(m_done, true))
            return;
        deleteLater();
        QTimer::singleShot(0, [waiting = m_waiting] { waiting.resume(); });
    }

    std::coroutine_handle<> m_waiting;
    bool m_done = false;
};

struct RequestsEnded {
    const CallWindowList& list;
    std::chrono::milliseconds wait;

    bool await_ready() const { return !list.hasRequestRunning(); }
    void await_suspend(std::coroutine_handle<> waiting) const {
        new EndWatch(list, wait, waiting); // deletes itself once it has resumed `waiting`
    }
    void await_resume() const {}
};

} // namespace

void CallWindowList::prepareApplication() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    constexpr char flagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";
    QByteArray flags = qgetenv(flagsVariable);
    if (!flags.contains("--log-level")) {
        flags += flags.isEmpty() ? "--log-level=3" : " --log-level=3";
        qputenv(flagsVariable, flags);
    }
}

CallWindowList::CallWindowList(QUrl serverBase, const AppSettings& settings, Clock& clock,
                               QObject* parent)
    : QObject(parent)
    , m_serverBase(std::move(serverBase))
    , m_settings(settings)
    , m_clock(clock) {
}

CallWindowList::~CallWindowList() {
    // Windows still open go with the list; their running requests end with them.
    const QList<CallWindow*> windows = std::exchange(m_windows, {});
    qDeleteAll(windows);
}

void CallWindowList::open(const QString& token, qint64 conversation, const QString& kind,
                          const QString& peerName, const QString& peerAvatar, qint64 callID) {
    if (callID <= 0) {
        // A second click on a call button raises the conversation's window rather than
        // placing a second call; a window whose call failed gives way to a new one.
        const auto open = std::find_if(m_windows.cbegin(), m_windows.cend(), [&](CallWindow* w) {
            return w->conversationID() == conversation && !w->isClosing();
        });
        if (open != m_windows.cend()) {
            if (!(*open)->hasFailed()) {
                (*open)->raise();
                return;
            }
            (*open)->requestClose();
        }
    }

    auto* window =
        new CallWindow(m_serverBase, m_settings.language(),
                       {token, conversation, kind, peerName, peerAvatar, callID}, m_clock, this);
    m_windows.append(window);
    connect(window, &CallWindow::requestsChanged, this, &CallWindowList::requestsChanged);
    connect(window, &CallWindow::finished, this, [this, window] {
        m_windows.removeOne(window);
        window->deleteLater();
        emit windowsChanged();
        emit requestsChanged();
    });
    emit windowsChanged();
}

void CallWindowList::closeAll() {
    const QList<CallWindow*> windows = m_windows;
    for (CallWindow* window : windows)
        window->requestClose();
}

bool CallWindowList::hasRequestRunning() const {
    return std::any_of(m_windows.cbegin(), m_windows.cend(),
                       [](const CallWindow* window) { return window->hasRequestRunning(); });
}

QCoro::Task<> CallWindowList::callsEnded() {
    co_await RequestsEnded{*this, endWait};
}

} // namespace nerio
