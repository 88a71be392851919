#pragma once

#include "platform/pulse_microphone.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace nerio {

// What the sound server's speaker plays, heard from now on through the default microphone:
// make the speaker's monitor the default (AudioSession::Microphone::Speaker) first.
class SpeakerTap {
public:
    static constexpr int rate = 22050;
    using Span = std::span<const float>;

    SpeakerTap();

    std::vector<float> samples() const;
    qsizetype size() const;
    // Waits until `length` more has been heard: the sound server's time, not ours. False when
    // it does not come.
    bool listenFor(std::chrono::milliseconds length) const;

    static qsizetype samplesIn(std::chrono::milliseconds length);
    static std::chrono::milliseconds lengthOf(qsizetype samples);
    // Where sound is heard: from the first loud sample to the one after the last, if any.
    static std::optional<std::pair<qsizetype, qsizetype>> heardSpan(Span samples);
    // The strength of `frequency` in `samples`.
    static double strengthOf(Span samples, double frequency);

private:
    mutable std::mutex m_mutex;
    std::vector<float> m_samples;
    PulseMicrophone m_microphone; // last: it goes first, and with it the thread that fills in
};

} // namespace nerio
