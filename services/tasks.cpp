/*
 * Lets coroutines run unattended on the event loop and be stopped through a shared flag.
 * startTask() queues the work, and runTask() awaits it and passes its exception to the handler.
 * sleep() suspends in SleepAwaiter until the timer or the token's callback resumes it, then asks
 * the token which outcome applies. Tokens share a State that lists the callbacks, while a
 * subscription holds its own entry and only a weak reference to the State, so either side may go
 * first. Nothing is locked, so all of it belongs on one thread.
 */
#include "tasks.h"

#include <QMetaObject>

#include <algorithm>
#include <coroutine>
#include <utility>
#include <vector>

namespace nerio {

Cancelled::Cancelled()
    : Error(QStringLiteral("The operation was cancelled.")) {
}

struct CancelToken::Callback {
    std::function<void()> run;
    bool registered = true;
};

struct CancelToken::State {
    bool cancelled = false;
    std::vector<std::shared_ptr<Callback>> callbacks;
};

CancelToken::CancelToken()
    : m_state(std::make_shared<State>()) {
}

void CancelToken::cancel() {
    if (m_state->cancelled)
        return;
    // Set before the callbacks run, so a nested cancel() returns at once and a nested onCancel()
    // calls back immediately instead of joining a list that was already taken.
    m_state->cancelled = true;
    // A callback may unregister others (by ending the coroutine that holds them), so each
    // one is checked right before it runs.
    const auto callbacks = std::exchange(m_state->callbacks, {});
    for (const auto& callback : callbacks) {
        if (!callback->registered)
            continue;
        callback->registered = false;
        // Moved into a local so that the captures are released after this call, even if a
        // subscription still holds the entry.
        const auto run = std::move(callback->run);
        run();
    }
}

bool CancelToken::isCancelled() const {
    return m_state->cancelled;
}

void CancelToken::throwIfCancelled() const {
    if (m_state->cancelled)
        throw Cancelled();
}

CancelSubscription CancelToken::onCancel(std::function<void()> callback) const {
    if (m_state->cancelled) {
        callback();
        return {};
    }
    auto entry = std::make_shared<Callback>(Callback{std::move(callback)});
    m_state->callbacks.push_back(entry);
    return CancelSubscription(m_state, std::move(entry));
}

CancelSubscription::CancelSubscription(std::weak_ptr<CancelToken::State> state,
                                       std::shared_ptr<CancelToken::Callback> callback)
    : m_state(std::move(state))
    , m_callback(std::move(callback)) {
}

CancelSubscription& CancelSubscription::operator=(CancelSubscription&& other) noexcept {
    if (this != &other) {
        // Unregisters the callback held so far; merely overwriting the pointers would leave it
        // listed in its State.
        reset();
        m_state = std::move(other.m_state);
        m_callback = std::move(other.m_callback);
    }
    return *this;
}

CancelSubscription::~CancelSubscription() {
    reset();
}

void CancelSubscription::reset() {
    if (!m_callback)
        return;
    // When cancel() has already taken the list, the erase below finds nothing and this flag alone
    // keeps the callback from running.
    m_callback->registered = false;
    if (const auto state = m_state.lock())
        std::erase(state->callbacks, m_callback);
    m_callback.reset();
    m_state.reset();
}

namespace {

// Suspends until the clock's timer fires or the token is cancelled, whichever comes first.
class SleepAwaiter {
public:
    SleepAwaiter(Clock& clock, std::chrono::milliseconds delay, CancelToken token)
        : m_clock(clock)
        , m_delay(delay)
        , m_token(std::move(token)) {}

    // A token cancelled beforehand skips the suspension, so no timer starts and await_resume()
    // throws straight away.
    bool await_ready() const { return m_token.isCancelled(); }

    void await_suspend(std::coroutine_handle<> waiting) {
        m_timer = m_clock.startTimer(m_delay, [this, waiting] {
            // Unregisters before resuming, since a later cancel() would otherwise queue a second
            // resumption of the same handle.
            m_subscription = {};
            waiting.resume();
        });
        m_subscription = m_token.onCancel([this, waiting] {
            m_timer.reset();
            // Resume from the event loop, not from inside whoever called cancel().
            QMetaObject::invokeMethod(
                m_resumer.get(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        });
    }

    void await_resume() const { m_token.throwIfCancelled(); }

private:
    Clock& m_clock;
    std::chrono::milliseconds m_delay;
    CancelToken m_token;
    std::unique_ptr<Clock::Timer> m_timer;
    CancelSubscription m_subscription;
    // Receives the queued resumption; it goes with the awaiter if the coroutine is destroyed.
    std::unique_ptr<QObject> m_resumer = std::make_unique<QObject>();
};

// The parameters are taken by value to live in this coroutine's frame: a lambda coroutine reads
// its captures from the function object, so `work` must outlast it.
QCoro::Task<void> runTask(QPointer<QObject> context, std::function<QCoro::Task<void>()> work,
                          TaskErrorHandler onError) {
    try {
        co_await work();
    } catch (...) {
        // Checked only after the wait, because the context may have been destroyed while the work
        // was suspended.
        if (context && onError) {
            try {
                onError(std::current_exception());
            } catch (...) {
                // A handler that fails has nowhere left to report to.
            }
        }
    }
}

} // namespace

QCoro::Task<void> sleep(Clock& clock, std::chrono::milliseconds delay, CancelToken token) {
    co_await SleepAwaiter(clock, delay, std::move(token));
}

void startTask(QObject* context, std::function<QCoro::Task<void>()> work,
               TaskErrorHandler onError) {
    Q_ASSERT(context);
    // With `context` as the receiver, Qt drops the queued call if it is destroyed first, so the
    // raw pointer is valid whenever the lambda runs.
    QMetaObject::invokeMethod(
        context,
        [context, work = std::move(work), onError = std::move(onError)]() mutable {
            runTask(context, std::move(work), std::move(onError));
        },
        Qt::QueuedConnection);
}

void ignoreErrors(std::exception_ptr) {
}

bool isCancellation(std::exception_ptr error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

QCoro::Task<void> guarded(QPointer<const QObject> object, QCoro::Task<void> task) {
    std::exception_ptr error;
    try {
        co_await task;
    } catch (...) {
        // Kept for later rather than rethrown here, so that the check of `object` comes first for
        // success and failure alike.
        error = std::current_exception();
    }
    if (!object)
        throw Cancelled();
    if (error)
        std::rethrow_exception(error);
}

} // namespace nerio
