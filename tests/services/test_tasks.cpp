/*
 * Tests cancel tokens, clock sleeps, startTask() and guarded() by running small coroutines and
 * looking at how they ended. Most tests start a coroutine, move a FakeClock forward or deliver
 * posted events, and then check what was recorded, so no real time passes. The two ways of moving
 * on are not interchangeable: advance() wakes sleeps that are due, while a cancelled sleep and a
 * task given to startTask() go on from the event loop and need runPostedEvents(). observe() turns
 * the end of a coroutine into an Outcome that the test shares with it.
 */
#include "services/tasks.h"
#include "tests/support/fake_clock.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;

namespace nerio {
namespace {

// How a coroutine under test ended.
struct Outcome {
    // While all of these are unset the coroutine is still waiting; observe() sets one of them when
    // it ends.
    bool finished = false;
    bool cancelled = false;
    QString error;
    // Stays invalid unless observe() was given a clock.
    QDateTime endedAt;
};

// Callers drop the returned task. A QCoro task starts at once and runs on without its task object,
// so the coroutine frame keeps `task` and a share of `outcome` until the end. The clock is a bare
// pointer and has to outlive the wait.
QCoro::Task<void> observe(QCoro::Task<void> task, std::shared_ptr<Outcome> outcome,
                          const Clock* clock = nullptr) {
    try {
        co_await task;
        outcome->finished = true;
    } catch (const Cancelled&) {
        outcome->cancelled = true;
    } catch (const Error& error) {
        outcome->error = error.description();
    }
    // Read right after the wait ends, so it holds the fake time of the wake even when a single
    // advance() goes well past it.
    if (clock)
        outcome->endedAt = clock->now();
}

// Delivers what was posted to the event loop, without waiting for any timer.
void runPostedEvents() {
    // A test body holds the thread, so events posted by the code under test wait until they are
    // sent from here.
    QCoreApplication::sendPostedEvents();
}

// Stands in for an object whose member coroutines wait on the clock.
class Counter : public QObject {
public:
    int value = 0;

    QCoro::Task<void> bumpAfter(Clock& clock, std::chrono::milliseconds delay, CancelToken token,
                                bool failInstead) {
        // The object may be destroyed during this wait. guarded() then throws Cancelled instead of
        // returning, which keeps the next line from touching a member of a dead object.
        co_await guarded(this, failingSleep(clock, delay, std::move(token), failInstead));
        ++value;
    }

    QCoro::Task<int> valueAfter(Clock& clock, std::chrono::milliseconds delay, bool failInstead) {
        // The inner task is passed on whole, so either its value or its error comes through
        // guarded(), and no member is used afterwards.
        co_return co_await guarded(this, readLater(clock, delay, failInstead));
    }

private:
    // Static, so that the wait itself needs nothing from the object. The failure comes after the
    // delay, which lets a test destroy the object first and see which of the two is reported.
    static QCoro::Task<void> failingSleep(Clock& clock, std::chrono::milliseconds delay,
                                          CancelToken token, bool fail) {
        co_await sleep(clock, delay, std::move(token));
        if (fail)
            throw AppError(QStringLiteral("failed"));
    }

    QCoro::Task<int> readLater(Clock& clock, std::chrono::milliseconds delay, bool fail) {
        // Reads no member after the wait: the caller's guard is what protects it.
        const int before = value;
        co_await sleep(clock, delay, CancelToken());
        if (fail)
            throw AppError(QStringLiteral("failed"));
        // Uses the copy taken before the wait: with value at 0 the result is 1.
        co_return before + 1;
    }
};

} // namespace

class TestTasks : public QObject {
    Q_OBJECT

private slots:
    void cancelCallbacksRunOnceInOrder();
    void cancelSubscriptionEnds();
    void cancelCallbackOnCancelledTokenRunsAtOnce();

    void sleepEndsExactlyWhenDue_data();
    void sleepEndsExactlyWhenDue();
    void sleepsFireInOrder();
    void sleepStartedByAWakeCountsFromThere();
    void cancelEndsSleepWithoutWaiting();
    void cancelledTokenEndsSleepAtOnce();
    void cancelReachesOnlyItsOwnSleeps();
    void cancelAfterTheSleepEndedChangesNothing();
    void systemClockSleepIsNotSynchronous();
    void systemClockSleepCancels();

    void startTaskRunsAfterTheCallerReturns();
    void startTaskCatchesEverything_data();
    void startTaskCatchesEverything();
    void startTaskKeepsCapturesAlive();
    void startTaskNeverStartsOnceContextIsGone();
    void startTaskHandlerNotCalledOnceContextIsGone();
    void startTaskSurvivesAFailingHandler();

    void guardedWait_data();
    void guardedWait();
    void guardedValue_data();
    void guardedValue();
};

void TestTasks::cancelCallbacksRunOnceInOrder() {
    CancelToken token;
    // A copy shares its state with the original: callbacks registered through either one run, and
    // both see the cancellation.
    const CancelToken copy = token;
    QStringList calls;
    // The subscription has to be kept in a variable; the callback stays registered only as long as
    // it lives.
    const auto first = token.onCancel([&] { calls << QStringLiteral("first"); });
    const auto second = copy.onCancel([&] { calls << QStringLiteral("second"); });

    QVERIFY(!copy.isCancelled());
    token.cancel();
    // The second call must not run the callbacks again, or the list below would have four entries
    // instead of two.
    token.cancel();

    QVERIFY(copy.isCancelled());
    QVERIFY_THROWS_EXCEPTION(Cancelled, copy.throwIfCancelled());
    QCOMPARE(calls, QStringList({QStringLiteral("first"), QStringLiteral("second")}));
}

void TestTasks::cancelSubscriptionEnds() {
    CancelToken token;
    QStringList calls;
    auto dropped = std::make_unique<CancelSubscription>(
        token.onCancel([&] { calls << QStringLiteral("dropped"); }));
    // A callback that ends a later one's subscription, as a resumed coroutine may.
    CancelSubscription later;
    // Callbacks run in the order they were registered, so this one removes "later" from the list
    // while cancel() is still going through it. "later" must then be skipped without losing
    // "last", which comes after it.
    const auto first = token.onCancel([&] {
        calls << QStringLiteral("first");
        later = {};
    });
    later = token.onCancel([&] { calls << QStringLiteral("later"); });
    const auto last = token.onCancel([&] { calls << QStringLiteral("last"); });
    // Ended before the cancellation, so "dropped" is not called although it was registered first.
    dropped.reset();

    token.cancel();

    QCOMPARE(calls, QStringList({QStringLiteral("first"), QStringLiteral("last")}));
}

void TestTasks::cancelCallbackOnCancelledTokenRunsAtOnce() {
    CancelToken token;
    token.cancel();
    int calls = 0;
    // There is no later cancellation to wait for, so the callback runs inside onCancel(). The
    // second cancel() finds the subscription still held and must not call it again.
    const auto subscription = token.onCancel([&] { ++calls; });
    QCOMPARE(calls, 1);
    token.cancel();
    QCOMPARE(calls, 1);
}

void TestTasks::sleepEndsExactlyWhenDue_data() {
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("dueMs");

    QTest::newRow("poll interval") << 8000 << 8000;
    QTest::newRow("presence interval") << 25000 << 25000;
    QTest::newRow("one millisecond") << 1 << 1;
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("negative counts as none") << -500 << 0;
}

void TestTasks::sleepEndsExactlyWhenDue() {
    QFETCH(int, delayMs);
    QFETCH(int, dueMs);
    FakeClock clock;
    const QDateTime start = clock.now();
    auto outcome = std::make_shared<Outcome>();

    // Even a sleep of zero must not end within this call, so code after it can count on running
    // first.
    observe(sleep(clock, std::chrono::milliseconds(delayMs), CancelToken()), outcome, &clock);

    QVERIFY(!outcome->finished);
    if (dueMs > 0) {
        // Stops one millisecond short: for a delay of 8000 the clock stands at 7999 with the
        // sleeper still waiting, and the last millisecond wakes it.
        clock.advance(std::chrono::milliseconds(dueMs - 1));
        QVERIFY(!outcome->finished);
        clock.advance(1ms);
    } else {
        // Advancing by nothing still wakes what is already due, as are the delays of 0 and -500.
        clock.advance(0ms);
    }
    QVERIFY(outcome->finished);
    QCOMPARE(outcome->endedAt, start.addMSecs(dueMs));
    QCOMPARE(clock.pendingTimers(), 0);
}

void TestTasks::sleepsFireInOrder() {
    FakeClock clock;
    const QDateTime start = clock.now();
    QStringList woke;
    QList<qint64> wokeAfterMs;
    // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
    // variable until all four sleeps have ended. The name and the delay are parameters by value
    // and live in the coroutine's own frame.
    const auto sleeper = [&](QString name, std::chrono::milliseconds delay) -> QCoro::Task<void> {
        co_await sleep(clock, delay, CancelToken());
        woke << name;
        wokeAfterMs << start.msecsTo(clock.now());
    };

    sleeper(QStringLiteral("30 s"), 30s);
    sleeper(QStringLiteral("10 s, first"), 10s);
    sleeper(QStringLiteral("20 s"), 20s);
    sleeper(QStringLiteral("10 s, second"), 10s);
    // Both 10 s sleeps are due by now; with equal times the one started first wakes first.
    clock.advance(15s);
    QCOMPARE(woke, QStringList({QStringLiteral("10 s, first"), QStringLiteral("10 s, second")}));

    clock.advance(60s);

    QCOMPARE(woke, QStringList({QStringLiteral("10 s, first"), QStringLiteral("10 s, second"),
                                QStringLiteral("20 s"), QStringLiteral("30 s")}));
    // Each sleeper sees its own due time: 20000 and 30000, not the 75000 at which the second
    // advance() ends.
    QCOMPARE(wokeAfterMs, QList<qint64>({10000, 10000, 20000, 30000}));
    QCOMPARE(clock.now(), start.addSecs(75));
}

void TestTasks::sleepStartedByAWakeCountsFromThere() {
    // A loop like the poll loop: each wake starts the next sleep.
    FakeClock clock;
    const QDateTime start = clock.now();
    QList<qint64> cyclesAtMs;
    CancelToken token;
    auto outcome = std::make_shared<Outcome>();
    const auto loop = [&]() -> QCoro::Task<void> {
        for (;;) {
            // The only way out of the loop is the Cancelled thrown here when the token is
            // cancelled.
            co_await sleep(clock, 8s, token);
            cyclesAtMs << start.msecsTo(clock.now());
        }
    };
    observe(loop(), outcome);

    clock.advance(30s);
    // One advance() has to serve sleeps that start while it runs. Wakes at 8 s and 16 s each start
    // a sleep due 8 s later; the one begun at 24 s is due at 32 s and stays pending.
    QCOMPARE(cyclesAtMs, QList<qint64>({8000, 16000, 24000}));

    token.cancel();
    runPostedEvents();
    QVERIFY(outcome->cancelled);
    QCOMPARE(cyclesAtMs.size(), 3);
}

void TestTasks::cancelEndsSleepWithoutWaiting() {
    FakeClock clock;
    CancelToken token;
    auto outcome = std::make_shared<Outcome>();
    observe(sleep(clock, 25s, token), outcome);
    clock.advance(5s);

    token.cancel();
    // The sleeper resumes from the event loop, not from inside cancel().
    QVERIFY(!outcome->cancelled);
    // The timer is given up inside cancel(), before the sleeper has heard of it.
    QCOMPARE(clock.pendingTimers(), 0);
    runPostedEvents();

    QVERIFY(outcome->cancelled);
    QVERIFY(!outcome->finished);
    // Goes well past the 25 s at which the sleep would have ended, to show that no second wake
    // follows.
    clock.advance(60s);
    QVERIFY(!outcome->finished);
}

void TestTasks::cancelledTokenEndsSleepAtOnce() {
    FakeClock clock;
    CancelToken token;
    token.cancel();
    auto outcome = std::make_shared<Outcome>();

    observe(sleep(clock, 8s, token), outcome);

    // No posted events are needed here: with the token already cancelled, the coroutine does not
    // suspend and no timer is started.
    QVERIFY(outcome->cancelled);
    QCOMPARE(clock.pendingTimers(), 0);
}

void TestTasks::cancelReachesOnlyItsOwnSleeps() {
    FakeClock clock;
    CancelToken session;
    CancelToken other;
    auto presence = std::make_shared<Outcome>();
    auto poll = std::make_shared<Outcome>();
    auto unrelated = std::make_shared<Outcome>();
    observe(sleep(clock, 25s, session), presence);
    observe(sleep(clock, 8s, session), poll);
    observe(sleep(clock, 8s, other), unrelated);

    // Cancels the 25 s and the 8 s sleep together. The third has the same delay as the second but
    // another token, so it has to run to its normal end.
    session.cancel();
    runPostedEvents();
    QVERIFY(presence->cancelled);
    QVERIFY(poll->cancelled);
    QVERIFY(!unrelated->cancelled);

    clock.advance(8s);
    QVERIFY(unrelated->finished);
}

void TestTasks::cancelAfterTheSleepEndedChangesNothing() {
    FakeClock clock;
    CancelToken token;
    auto outcome = std::make_shared<Outcome>();
    observe(sleep(clock, 1s, token), outcome);
    clock.advance(1s);

    token.cancel();
    // Delivers whatever a late cancel() might have posted; resuming a coroutine that has already
    // ended would be undefined behaviour.
    runPostedEvents();

    QVERIFY(outcome->finished);
    QVERIFY(!outcome->cancelled);
}

void TestTasks::systemClockSleepIsNotSynchronous() {
    auto outcome = std::make_shared<Outcome>();
    observe(sleep(Clock::system(), 0ms, CancelToken()), outcome);
    QVERIFY(!outcome->finished);
    // Runs the real event loop until the zero timer fires, which runPostedEvents() would not do.
    QTRY_VERIFY(outcome->finished);
}

void TestTasks::systemClockSleepCancels() {
    CancelToken token;
    auto outcome = std::make_shared<Outcome>();
    // The long delay makes sure that the end seen below comes from the cancellation and not from
    // the timer.
    observe(sleep(Clock::system(), 1h, token), outcome);

    token.cancel();
    runPostedEvents();

    QVERIFY(outcome->cancelled);
}

void TestTasks::startTaskRunsAfterTheCallerReturns() {
    QObject context;
    QStringList steps;
    const auto caller = [&] {
        startTask(
            &context,
            [&]() -> QCoro::Task<void> {
                steps << QStringLiteral("task");
                co_return;
            },
            ignoreErrors);
        steps << QStringLiteral("caller returns");
    };

    caller();
    // Nothing of the task has run yet, not even the part before its first wait; it starts with the
    // posted events below.
    QCOMPARE(steps, QStringList({QStringLiteral("caller returns")}));
    runPostedEvents();

    QCOMPARE(steps, QStringList({QStringLiteral("caller returns"), QStringLiteral("task")}));
}

void TestTasks::startTaskCatchesEverything_data() {
    QTest::addColumn<QString>("thrown");
    QTest::addColumn<bool>("afterAWait");
    QTest::addColumn<QString>("reported");

    // Each kind of error is thrown both before the first wait and after one, since the task then
    // fails from different places: the posted start or the clock's wake.
    for (const bool afterAWait : {false, true}) {
        const char* when = afterAWait ? "after a wait" : "at once";
        QTest::addRow("server refusal, %s", when)
            << QStringLiteral("api") << afterAWait << QStringLiteral("api: Forbidden");
        QTest::addRow("own error, %s", when)
            << QStringLiteral("app") << afterAWait << QStringLiteral("app: Broken");
        QTest::addRow("cancellation, %s", when)
            << QStringLiteral("cancelled") << afterAWait << QStringLiteral("cancelled");
        QTest::addRow("standard exception, %s", when)
            << QStringLiteral("std") << afterAWait << QStringLiteral("std: bad");
        QTest::addRow("anything else, %s", when)
            << QStringLiteral("int") << afterAWait << QStringLiteral("unknown");
    }
}

void TestTasks::startTaskCatchesEverything() {
    QFETCH(QString, thrown);
    QFETCH(bool, afterAWait);
    QFETCH(QString, reported);
    FakeClock clock;
    QObject context;
    QStringList reports;

    startTask(
        &context,
        [&clock, thrown, afterAWait]() -> QCoro::Task<void> {
            if (afterAWait)
                co_await sleep(clock, 1s, CancelToken());
            if (thrown == QLatin1String("api"))
                throw APIError(403, QStringLiteral("Forbidden"));
            if (thrown == QLatin1String("app"))
                throw AppError(QStringLiteral("Broken"));
            if (thrown == QLatin1String("cancelled"))
                throw Cancelled();
            if (thrown == QLatin1String("std"))
                throw std::runtime_error("bad");
            // Not derived from any exception class, so only a catch-all can stop it.
            throw 7;
        },
        [&reports](std::exception_ptr error) {
            // Cancellation is sorted out first. The clauses below are tried in order, so APIError
            // stands before the more general Error, and both before std::exception.
            if (isCancellation(error)) {
                reports << QStringLiteral("cancelled");
                return;
            }
            try {
                std::rethrow_exception(error);
            } catch (const APIError& e) {
                reports << QStringLiteral("api: ") + e.detail();
            } catch (const Error& e) {
                reports << QStringLiteral("app: ") + e.description();
            } catch (const std::exception& e) {
                reports << QStringLiteral("std: ") + QString::fromUtf8(e.what());
            } catch (...) {
                reports << QStringLiteral("unknown");
            }
        });
    // The task starts here and, in the rows with a wait, begins its sleep. Advancing the clock
    // before this would leave that sleep pending.
    runPostedEvents();
    clock.advance(1s);

    // Comparing the whole list also shows that the handler was called exactly once.
    QCOMPARE(reports, QStringList({reported}));
}

void TestTasks::startTaskKeepsCapturesAlive() {
    FakeClock clock;
    QObject context;
    QString seen;
    auto text = std::make_unique<QString>(QStringLiteral("captured by value"));

    // The text is copied into the lambda object and read after the wait, so startTask() has to
    // keep the lambda itself alive until the task ends, not just until it starts.
    startTask(
        &context,
        [&clock, &seen, copy = *text]() -> QCoro::Task<void> {
            co_await sleep(clock, 1s, CancelToken());
            seen = copy;
        },
        ignoreErrors);
    // Destroys the original, which leaves the lambda's copy as the one source of the text.
    text.reset();
    runPostedEvents();
    clock.advance(1s);

    QCOMPARE(seen, QStringLiteral("captured by value"));
}

void TestTasks::startTaskNeverStartsOnceContextIsGone() {
    auto context = std::make_unique<QObject>();
    bool ran = false;
    startTask(
        context.get(),
        [&]() -> QCoro::Task<void> {
            ran = true;
            co_return;
        },
        ignoreErrors);

    // The start is already posted at this point, so destroying the context has to withdraw it.
    context.reset();
    runPostedEvents();

    QVERIFY(!ran);
}

void TestTasks::startTaskHandlerNotCalledOnceContextIsGone() {
    FakeClock clock;
    auto context = std::make_unique<QObject>();
    bool ended = false;
    bool reported = false;
    startTask(
        context.get(),
        [&]() -> QCoro::Task<void> {
            co_await sleep(clock, 1s, CancelToken());
            ended = true;
            throw AppError(QStringLiteral("late"));
        },
        [&](std::exception_ptr) { reported = true; });
    runPostedEvents();

    // The task is in the middle of its sleep. Losing the context does not stop it: it wakes, sets
    // `ended` and throws, but its error is dropped because the handler may rely on the context.
    context.reset();
    clock.advance(1s);

    QVERIFY(ended);
    QVERIFY(!reported);
}

void TestTasks::startTaskSurvivesAFailingHandler() {
    QObject context;
    bool handled = false;
    // The task lambda has no co_ keyword, so it is a plain function that throws before there is a
    // task to wait for. The error reaches the handler all the same.
    startTask(
        &context, []() -> QCoro::Task<void> { throw AppError(QStringLiteral("first")); },
        [&](std::exception_ptr) {
            handled = true;
            throw AppError(QStringLiteral("second"));
        });

    // An exception that escaped from the handler would come out of this call and fail the test.
    runPostedEvents();

    QVERIFY(handled);
}

void TestTasks::guardedWait_data() {
    QTest::addColumn<bool>("objectDestroyed");
    QTest::addColumn<bool>("waitFails");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("value");

    QTest::newRow("object alive") << false << false << false << QString() << 1;
    QTest::newRow("object alive, wait fails")
        << false << true << false << QStringLiteral("failed") << 0;
    // The -1 is a filler: the object is gone, so there is no value to compare.
    QTest::newRow("object destroyed") << true << false << true << QString() << -1;
    // When both happen the destroyed object wins: the result is a cancellation and the text of the
    // failure is dropped.
    QTest::newRow("object destroyed, wait fails") << true << true << true << QString() << -1;
}

void TestTasks::guardedWait() {
    QFETCH(bool, objectDestroyed);
    QFETCH(bool, waitFails);
    QFETCH(bool, cancelled);
    QFETCH(QString, error);
    QFETCH(int, value);
    FakeClock clock;
    auto counter = std::make_unique<Counter>();
    auto outcome = std::make_shared<Outcome>();

    observe(counter->bumpAfter(clock, 1s, CancelToken(), waitFails), outcome);
    // The coroutine is suspended inside guarded() here, with a `this` that no longer points to an
    // object once it resumes.
    if (objectDestroyed)
        counter.reset();
    clock.advance(1s);

    QCOMPARE(outcome->cancelled, cancelled);
    QCOMPARE(outcome->error, error);
    // A normal end is expected just when the row has neither a cancellation nor an error text.
    QCOMPARE(outcome->finished, !cancelled && error.isEmpty());
    if (counter)
        QCOMPARE(counter->value, value);
}

void TestTasks::guardedValue_data() {
    QTest::addColumn<bool>("objectDestroyed");
    QTest::addColumn<bool>("waitFails");
    QTest::addColumn<QString>("result");

    QTest::newRow("object alive") << false << false << QStringLiteral("1");
    QTest::newRow("object alive, wait fails") << false << true << QStringLiteral("failed");
    QTest::newRow("object destroyed") << true << false << QStringLiteral("cancelled");
    QTest::newRow("object destroyed, wait fails") << true << true << QStringLiteral("cancelled");
}

void TestTasks::guardedValue() {
    QFETCH(bool, objectDestroyed);
    QFETCH(bool, waitFails);
    QFETCH(QString, result);
    FakeClock clock;
    auto counter = std::make_unique<Counter>();
    QString seen;
    // Folds the three possible ends into one string, so a row needs a single expected value. The
    // lambda outlives its coroutine, which writes to `seen` through it.
    const auto reader = [&seen](QCoro::Task<int> task) -> QCoro::Task<void> {
        try {
            seen = QString::number(co_await task);
        } catch (const Cancelled&) {
            seen = QStringLiteral("cancelled");
        } catch (const Error& error) {
            seen = error.description();
        }
    };

    reader(counter->valueAfter(clock, 1s, waitFails));
    if (objectDestroyed)
        counter.reset();
    clock.advance(1s);

    QCOMPARE(seen, result);
}

} // namespace nerio

// Creates a QCoreApplication without a GUI; the posted events and the system clock tests need one.
QTEST_GUILESS_MAIN(nerio::TestTasks)
#include "test_tasks.moc"
