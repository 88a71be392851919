// The record press against a sound server that takes the connection and never answers (a
// local socket that accepts and stays silent, named by PULSE_SERVER), through the
// application's own recorder: the GUI thread's time in the press, the longest the event loop
// is held up until the recording has ended as a failed one, and when it ends; each printed
// against its target.
//
// Usage: record_press_bench [PRESSES]   (default 3)

#include "bench_support.h"

#include "platform/pulse_voice_recorder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <vector>

using namespace nerio;

namespace {

// The GUI thread may wait on the sound server for no longer than this.
constexpr double targetMilliseconds = 2000;

struct Press {
    bool started = false;
    double press = 0;  // ms in start()
    double stall = 0;  // ms, the longest turn of the event loop until the recording ended
    double ended = -1; // ms from the press until the recording ended
};

Press pressRecord(PulseVoiceRecorder& recorder) {
    Press result;
    QElapsedTimer clock;
    clock.start();
    result.started = recorder.start();
    result.press = clock.nsecsElapsed() / 1e6;
    if (!result.started)
        return result;

    // A timer that asks to run every 10 ms shows how long each turn of the loop took.
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        result.stall = std::max(result.stall, sinceTick.nsecsElapsed() / 1e6 - 10);
        sinceTick.restart();
    });
    ticker.start();
    if (QTest::qWaitFor([&] { return !recorder.isRecording(); }, 60'000))
        result.ended = clock.nsecsElapsed() / 1e6;
    return result;
}

} // namespace

int main(int argc, char* argv[]) {
    bench::preferOffscreenPlatform();
    QGuiApplication app(argc, argv);
    const int presses = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 3;
    QTextStream out(stdout);
    bench::formatFigures(out, 1);

    QTemporaryDir folder;
    const QString socket = folder.filePath(QStringLiteral("pulse.sock"));
    QLocalServer silent;
    if (!silent.listen(socket)) {
        out << "the silent socket could not be made: " << silent.errorString() << Qt::endl;
        return 1;
    }
    // Connections are taken and kept open; nothing is ever read or written.
    QObject::connect(&silent, &QLocalServer::newConnection, [&silent] {
        while (silent.hasPendingConnections())
            silent.nextPendingConnection();
    });
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socket));

    PulseVoiceRecorder recorder(folder.filePath(QStringLiteral("voice")));
    std::vector<double> pressTimes;
    std::vector<double> stalls;
    bool allEnded = true;
    for (int index = 1; index <= presses; ++index) {
        const Press result = pressRecord(recorder);
        out << "press " << index << ": " << result.press << " ms in the press, "
            << (result.started ? "recording" : "refused at once");
        if (result.started)
            out << ", longest turn of the loop " << result.stall << " ms, ended after "
                << result.ended << " ms";
        out << Qt::endl;
        pressTimes.push_back(result.press);
        stalls.push_back(result.stall);
        allEnded = allEnded && (!result.started || result.ended >= 0);
    }
    const double worstPress = *std::max_element(pressTimes.begin(), pressTimes.end());
    const double worstStall = *std::max_element(stalls.begin(), stalls.end());
    out << "record press, silent sound server: worst " << worstPress
        << " ms on the GUI thread (target <= " << targetMilliseconds << " ms)" << Qt::endl;
    out << "until the recording ended as failed: worst turn of the event loop " << worstStall
        << " ms (target <= " << targetMilliseconds << " ms); it ends after the recorder's wait "
        << "for sound, " << PulseVoiceRecorder::startTimeout.count() << " ms" << Qt::endl;
    return worstPress <= targetMilliseconds && worstStall <= targetMilliseconds && allEnded ? 0 : 2;
}
