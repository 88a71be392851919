#pragma once

#include "platform/clock.h"
#include "services/errors.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace nerio {

// The error a cancelled task ends with. A view action that ends with it shows nothing.
class Cancelled : public Error {
public:
    Cancelled();
};

class CancelSubscription;

// A shared cancellation flag. Copies refer to the same flag: a task watches its copy while its
// owner keeps another to cancel it with. Single-threaded, like everything on the GUI thread.
class CancelToken {
public:
    // A new token, not cancelled.
    CancelToken();

    // Marks the token cancelled and runs each registered callback once, in the order they were
    // registered. Cancelling again does nothing.
    void cancel();

    bool isCancelled() const;

    // Throws Cancelled when the token is cancelled.
    void throwIfCancelled() const;

    // Calls `callback` when the token is cancelled, for as long as the returned subscription
    // lives. On a token that is already cancelled the callback runs at once, inside this call.
    [[nodiscard]] CancelSubscription onCancel(std::function<void()> callback) const;

private:
    friend class CancelSubscription;
    struct Callback;
    struct State;
    std::shared_ptr<State> m_state;
};

// One callback registered with a CancelToken; destroying the subscription unregisters it.
class CancelSubscription {
public:
    CancelSubscription() = default;
    CancelSubscription(CancelSubscription&& other) noexcept = default;
    CancelSubscription& operator=(CancelSubscription&& other) noexcept;
    ~CancelSubscription();

private:
    friend class CancelToken;
    CancelSubscription(std::weak_ptr<CancelToken::State> state,
                       std::shared_ptr<CancelToken::Callback> callback);
    void reset();

    std::weak_ptr<CancelToken::State> m_state;
    std::shared_ptr<CancelToken::Callback> m_callback;
};

// Completes once `delay` has passed on `clock`. When `token` is cancelled first, it ends with
// Cancelled on the next turn of the event loop, without waiting for the time; when the token is
// already cancelled, it ends with Cancelled at once. `clock` is used only when the sleep starts.
QCoro::Task<void> sleep(Clock& clock, std::chrono::milliseconds delay, CancelToken token);

// Receives the exception a started task ended with; std::rethrow_exception tells which.
using TaskErrorHandler = std::function<void(std::exception_ptr)>;

// Starts `work` as a task that nobody awaits. It begins on the next turn of the event loop of
// the calling thread, after the caller has returned, and runs there. `work`, with whatever it
// captures, lives until the task ends. Every exception the task ends with, Cancelled included,
// goes to `onError` (exceptions thrown by the handler itself are dropped). The task does not
// start when `context` is destroyed before then, and `onError` is not called once `context` is
// gone. `context` must not be null.
void startTask(QObject* context, std::function<QCoro::Task<void>()> work, TaskErrorHandler onError);

// An error handler for tasks whose failures nobody needs to see.
void ignoreErrors(std::exception_ptr error);

// True when `error` holds a Cancelled.
bool isCancellation(std::exception_ptr error);

// Awaits `task` on behalf of `object` and ends with Cancelled when `object` was destroyed
// meanwhile, however `task` ended, so the code after the wait never touches a destroyed object.
// A member coroutine wraps every wait this way:
//
//     const auto rows = co_await guarded(this, m_api.request(...));
//     m_rows = rows; // `this` is still alive here
//
// Parameters a member coroutine reads after such a wait must be taken by value.
QCoro::Task<void> guarded(QPointer<const QObject> object, QCoro::Task<void> task);

template <typename T> QCoro::Task<T> guarded(QPointer<const QObject> object, QCoro::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    try {
        result.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    if (!object)
        throw Cancelled();
    if (error)
        std::rethrow_exception(error);
    co_return std::move(*result);
}

} // namespace nerio
