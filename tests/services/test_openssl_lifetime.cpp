#include <QTest>
#include <QThread>

#include <openssl/rand.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <semaphore>

// QThread::wait() returns before the thread has ended, so a thread of Qt's can still be ending,
// and OpenSSL freeing that thread's state, after main() has returned. The library must still be
// in place then. Checked from an exit handler; LeakSanitizer, in the sanitizer build, also sees
// whether the thread's state was freed.

namespace {

std::binary_semaphore programExiting{0};
std::binary_semaphore threadDone{0};
std::atomic<bool> libraryUsable{false};

// Once a thread has set it, keeps that thread from ending until the program exits, and then
// uses OpenSSL from it.
struct EndAfterExit {
    bool armed = false;

    ~EndAfterExit() {
        if (!armed)
            return;
        programExiting.acquire();
        unsigned char byte = 0;
        libraryUsable = RAND_bytes(&byte, 1) == 1;
        threadDone.release();
    }
};

thread_local EndAfterExit endAfterExit;

void checkTheLateThread() {
    programExiting.release();
    threadDone.acquire(); // the thread waits for this exit, not for time to pass
    if (!libraryUsable) {
        std::fputs("FAIL!  : a thread ending after main() found OpenSSL torn down\n", stderr);
        std::_Exit(EXIT_FAILURE);
    }
}

} // namespace

class TestOpenSslLifetime : public QObject {
    Q_OBJECT

private slots:
    void threadEndingAfterMainStillHasTheLibrary() {
        // Registered before this program's first use of OpenSSL below, so it runs after any exit
        // handler OpenSSL registers then.
        QCOMPARE(std::atexit(checkTheLateThread), 0);
        QThread thread;
        std::atomic<bool> used{false};
        connect(
            &thread, &QThread::started, &thread,
            [&used] {
                endAfterExit.armed = true;
                unsigned char byte = 0;
                used = RAND_bytes(&byte, 1) == 1;
            },
            Qt::DirectConnection);
        thread.start();
        thread.quit();
        QVERIFY(thread.wait());
        QVERIFY(used);
    }
};

QTEST_GUILESS_MAIN(TestOpenSslLifetime)
#include "test_openssl_lifetime.moc"
