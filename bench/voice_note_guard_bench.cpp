// Feeds the voice note decoder crafted notes, each a real note of the encoder's with its tables
// rewritten (a constant-size table of 80 million samples, 16 tracks, 100,000 edit-list entries
// and others), and prints for each the time to its refusal and the resident memory the refusal
// added at its peak. Target: each refused in under 100 ms with under 50 MB added. The real note
// itself is decoded last, for comparison.
//
// Usage: voice_note_guard_bench

#include "platform/voice_note_decoder.h"
#include "services/errors.h"
#include "tests/support/crafted_note.h"
#include "tests/support/encoded_note.h"

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <cstdio>

using namespace nerio;
using namespace std::chrono;

namespace {

constexpr milliseconds timeTarget{100};
constexpr qint64 memoryTarget = 50 * 1024 * 1024;

// A line of /proc/self/status, in bytes ("VmRSS", "VmHWM").
qint64 statusBytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// Starts the peak of the resident memory afresh, from what is resident now.
bool resetPeak() {
    QFile references(QStringLiteral("/proc/self/clear_refs"));
    return references.open(QIODevice::WriteOnly) && references.write("5") == 1;
}

struct Outcome {
    bool refused = false;
    milliseconds length{};
    qint64 added = 0; // bytes, at the peak
};

Outcome decode(const QByteArray& note) {
    const bool peakFresh = resetPeak();
    const qint64 before = statusBytes("VmRSS");
    Outcome outcome;
    const auto start = steady_clock::now();
    try {
        (void)decodeVoiceNote(note);
    } catch (const PlatformError&) {
        outcome.refused = true;
    }
    outcome.length = duration_cast<milliseconds>(steady_clock::now() - start);
    outcome.added = (peakFresh ? statusBytes("VmHWM") : statusBytes("VmRSS")) - before;
    return outcome;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QByteArray note = test::encodedNote(test::toneSamples(440, seconds(20)));
    if (note.isEmpty()) {
        std::fprintf(stderr, "the encoder wrote no note\n");
        return 1;
    }
    int met = 0, notes = 0;
    for (const test::CraftedNote& crafted : test::craftedNotes(note)) {
        ++notes;
        const Outcome outcome = decode(crafted.bytes);
        const bool good =
            outcome.refused && outcome.length < timeTarget && outcome.added < memoryTarget;
        met += good ? 1 : 0;
        std::printf("%-52s %9lld bytes: %s in %4lld ms, %7.1f MB added  %s\n", crafted.name,
                    static_cast<long long>(crafted.bytes.size()),
                    outcome.refused ? "refused" : "DECODED",
                    static_cast<long long>(outcome.length.count()),
                    double(outcome.added) / (1024 * 1024), good ? "ok" : "MISSED");
    }
    const Outcome real = decode(note);
    std::printf("%-52s %9lld bytes: %s in %4lld ms, %7.1f MB added\n",
                "the real note (20 s), for comparison", static_cast<long long>(note.size()),
                real.refused ? "REFUSED" : "decoded", static_cast<long long>(real.length.count()),
                double(real.added) / (1024 * 1024));
    std::printf("%d of %d crafted notes refused in under %lld ms with under %lld MB added\n", met,
                notes, static_cast<long long>(timeTarget.count()),
                static_cast<long long>(memoryTarget / (1024 * 1024)));
    return met == notes && !real.refused ? 0 : 1;
}
