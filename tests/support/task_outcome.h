#pragma once

#include "services/errors.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QString>

#include <optional>

namespace nerio::test {

// How a coroutine ended: its value, or the kind and text of the error it threw.
template <typename T> struct Outcome {
    enum class Kind { Value, AppError, APIError, PlatformError, Other };

    Kind kind = Kind::Other;
    std::optional<T> value;
    qint64 status = 0; // of an APIError
    QString text;      // description() of an Error

    bool failed() const { return kind != Kind::Value; }
};

namespace detail {

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, Outcome<T>& result, QEventLoop& loop, bool& done) {
    using Kind = typename Outcome<T>::Kind;
    try {
        result.value = co_await std::move(task);
        result.kind = Kind::Value;
    } catch (const APIError& error) {
        result.kind = Kind::APIError;
        result.status = error.status();
        result.text = error.description();
    } catch (const AppError& error) {
        result.kind = Kind::AppError;
        result.text = error.description();
    } catch (const PlatformError& error) {
        result.kind = Kind::PlatformError;
        result.text = error.description();
    } catch (...) {
        result.kind = Kind::Other;
    }
    done = true;
    loop.quit();
}

} // namespace detail

// Runs `task` to completion in a local event loop and records how it ended. (QCoro::waitFor
// would never return from a task that throws.)
template <typename T> Outcome<T> outcome(QCoro::Task<T> task) {
    Outcome<T> result;
    QEventLoop loop;
    bool done = false;
    const QCoro::Task<> runner = detail::capture(std::move(task), result, loop, done);
    if (!done)
        loop.exec();
    return result;
}

} // namespace nerio::test
