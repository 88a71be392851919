#include "store.h"

#include "failure_text.h"
#include "platform/app_activity.h"
#include "services/api.h"
#include "services/endpoints.h"
#include "services/tasks.h"

#include <chrono>

namespace nerio {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds presenceInterval = 25s;
constexpr std::chrono::milliseconds pollInterval = 8s;

bool isUnauthorized(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const APIError& refusal) {
        return refusal.status() == 401;
    } catch (...) {
        return false;
    }
}

} // namespace

QCoro::Task<> Store::sendPresence() {
    if (!m_user || m_api->token().isEmpty())
        co_return;
    ++m_presenceSequence;
    const auto beat =
        endpoints::presence(m_presenceClient, m_presenceSequence, m_deps.activity.isActive());
    try {
        co_await call(beat);
    } catch (...) {
        // A beat that fails is not retried: the next one follows on its own.
    }
}

void Store::startPresenceLoop() {
    m_presenceTask.cancel();
    m_presenceTask = CancelToken();
    const CancelToken token = m_presenceTask;
    startTask(
        this, [this, token]() -> QCoro::Task<> { return presenceLoop(token); }, ignoreErrors);
}

QCoro::Task<> Store::presenceLoop(CancelToken token) {
    while (!token.isCancelled()) {
        co_await guarded(this, sendPresence());
        co_await guarded(this, sleep(m_deps.clock, presenceInterval, token));
    }
}

void Store::startPollLoop() {
    m_polling.cancel();
    m_polling = CancelToken();
    const CancelToken token = m_polling;
    startTask(
        this, [this, token]() -> QCoro::Task<> { return pollLoop(token); }, ignoreErrors);
}

QCoro::Task<> Store::pollLoop(CancelToken token) {
    // While the server keeps failing the same way the person is told once, not every cycle:
    // a failure whose text was the last one reported is passed over until a step succeeds.
    // A refused session always goes through, as it ends the session.
    std::optional<QString> reported;
    const auto failed = [this, &reported](const std::exception_ptr& failure) {
        const QString text = failureText(failure);
        if (text == reported && !isUnauthorized(failure))
            return;
        reported = text;
        report(failure);
    };

    while (!token.isCancelled()) {
        co_await guarded(this, sleep(m_deps.clock, pollInterval, token));
        if (!m_user)
            co_return;

        // Each step's failure is reported and the cycle goes on; a cancellation ends the
        // loop. The steps look at the session themselves, so a cycle whose report ended the
        // session runs to its end and the loop stops before the next sleep.
        bool listed = false;
        try {
            co_await guarded(this, refreshConversations());
            listed = true;
            reported.reset();
        } catch (...) {
            if (isCancellation(std::current_exception()))
                co_return;
            failed(std::current_exception());
        }
        if (listed && m_selected) {
            // While another message load runs (opening a conversation), this one is dropped.
            try {
                co_await guarded(this, loadMessages(*m_selected, false));
                reported.reset();
            } catch (...) {
                if (isCancellation(std::current_exception()))
                    co_return;
                failed(std::current_exception());
            }
        }
        try {
            co_await guarded(this, refreshIncomingCalls());
            reported.reset();
        } catch (...) {
            if (isCancellation(std::current_exception()))
                co_return;
            failed(std::current_exception());
        }
    }
}

QCoro::Task<> Store::wakeRefresh() {
    if (!m_user)
        co_return;
    const QPointer<Store> self(this);
    try {
        co_await guarded(this, refreshConversations());
        co_await guarded(this, refreshIncomingCalls());
    } catch (...) {
        if (self)
            report(std::current_exception());
    }
}

} // namespace nerio
