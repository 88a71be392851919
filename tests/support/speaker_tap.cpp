/*
 * Collects microphone samples in a growing buffer and offers simple measurements on them. The
 * capture callback appends while tests read, so both sides take the same mutex. Tests wait with
 * listenFor(), copy the buffer with samples(), then pass spans of it to the static helpers.
 */
#include "speaker_tap.h"

#include <QTest>

#include <algorithm>
#include <cmath>

namespace nerio {

SpeakerTap::SpeakerTap()
    : m_microphone(
          rate,
          [this](Span samples) {
              const std::lock_guard lock(m_mutex);
              m_samples.insert(m_samples.end(), samples.begin(), samples.end());
          },
          [](const QString&) {}) {
}

std::vector<float> SpeakerTap::samples() const {
    const std::lock_guard lock(m_mutex);
    return m_samples;
}

qsizetype SpeakerTap::size() const {
    const std::lock_guard lock(m_mutex);
    return qsizetype(m_samples.size());
}

bool SpeakerTap::listenFor(std::chrono::milliseconds length) const {
    // Counted from what is already there: 500 ms asks for 11025 further samples.
    const qsizetype until = size() + samplesIn(length);
    return QTest::qWaitFor([&] { return size() >= until; }, 10'000);
}

qsizetype SpeakerTap::samplesIn(std::chrono::milliseconds length) {
    // Rounds down, as lengthOf() does: 1 ms gives 22 samples, and 22 samples give 0 ms.
    return length.count() * rate / 1000;
}

std::chrono::milliseconds SpeakerTap::lengthOf(qsizetype samples) {
    return std::chrono::milliseconds(samples * 1000 / rate);
}

std::optional<std::pair<qsizetype, qsizetype>> SpeakerTap::heardSpan(Span samples) {
    const auto loud = [](float sample) {
        return std::abs(sample) > 0.1f;
    };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end())
        return std::nullopt;
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    // For 0, 0.5, 0, -0.3, 0 this gives (1, 4); quiet samples in between count as heard.
    return std::pair(first - samples.begin(), samples.rend() - last);
}

// Goertzel's filter for one frequency.
double SpeakerTap::strengthOf(Span samples, double frequency) {
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
    double previous = 0, beforePrevious = 0;
    for (const float sample : samples) {
        const double next = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = next;
    }
    // Squared and not normalised, so compare only spans of equal length: doubling the length of a
    // steady tone roughly quadruples it.
    return previous * previous + beforePrevious * beforePrevious -
           coefficient * previous * beforePrevious;
}

} // namespace nerio
