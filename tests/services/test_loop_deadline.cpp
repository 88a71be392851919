#include "services/loop_deadline.h"
#include "tests/support/fake_clock.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace nerio {

class TestLoopDeadline : public QObject {
    Q_OBJECT

private slots:
    void restartCountsAfresh() {
        // An idle limit restarted on every sign of progress: a long, steady transfer never
        // reaches it, however long it runs in all.
        FakeClock clock;
        LoopDeadline deadline(300ms, nullptr, clock);
        QSignalSpy expired(&deadline, &LoopDeadline::expired);
        deadline.start();
        for (int progress = 0; progress < 10; ++progress) {
            clock.advance(250ms);
            deadline.start();
        }
        QCOMPARE(expired.count(), 0);
        clock.advance(299ms);
        QCOMPARE(expired.count(), 0);
        clock.advance(1ms);
        QCOMPARE(expired.count(), 1);
        QVERIFY(!deadline.isActive());
    }
};

} // namespace nerio

QTEST_GUILESS_MAIN(nerio::TestLoopDeadline)
#include "test_loop_deadline.moc"
