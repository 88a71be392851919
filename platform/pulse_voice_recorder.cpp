#include "pulse_voice_recorder.h"

#include "platform/pulse_microphone.h"
#include "platform/voice_note_encoder.h"
#include "services/errors.h"

#include <QFile>
#include <QTimer>

#include <algorithm>

namespace nerio {

using std::chrono::milliseconds;

namespace {

constexpr int sampleRate = VoiceNoteEncoder::sampleRate;

qint64 samplesIn(milliseconds length) {
    return length.count() * sampleRate / 1000;
}

milliseconds lengthOf(qint64 samples) {
    return milliseconds(samples * 1000 / sampleRate);
}

} // namespace

PulseVoiceRecorder::PulseVoiceRecorder(QString folder, milliseconds limit, Clock& clock,
                                       QObject* parent)
    : VoiceRecorder(parent)
    , m_folderPath(std::move(folder))
    , m_limit(std::min(limit, maximumDuration))
    , m_clock(clock) {
}

PulseVoiceRecorder::~PulseVoiceRecorder() {
    m_finished = nullptr;
    drop();
    removeFile();
}

QString PulseVoiceRecorder::filePath() const {
    return m_folder ? m_folder->path() + u'/' + QLatin1String(fileName) : QString();
}

bool PulseVoiceRecorder::start() {
    if (m_state != State::Idle)
        return false;
    drop();
    // The microphone's thread hands its sound over to this one; what comes after this
    // recording has ended is not heard.
    const quint64 take = m_take;
    auto received = [this, take](std::span<const float> samples) {
        QMetaObject::invokeMethod(
            this,
            [this, take, samples = std::vector<float>(samples.begin(), samples.end())] {
                if (take == m_take)
                    onSamples(samples);
            },
            Qt::QueuedConnection);
    };
    auto lost = [this, take](const QString&) {
        QMetaObject::invokeMethod(
            this,
            [this, take] {
                if (take == m_take)
                    onMicrophoneLost();
            },
            Qt::QueuedConnection);
    };
    try {
        m_microphone = std::make_unique<PulseMicrophone>(sampleRate, received, lost);
        removeFile();
        m_folder.emplace(m_folderPath);
        m_encoder =
            std::make_unique<VoiceNoteEncoder>(m_folder->createFile(QLatin1String(fileName)));
    } catch (const PlatformError&) {
        drop();
        removeFile();
        return false;
    }
    m_startedAt = m_clock.monotonic();
    m_heardSound = false;
    m_noSound = m_clock.startTimer(startTimeout, [this] { finishWith({}); });
    m_tick = m_clock.startTimer(tickPeriod, [this] { onTick(); });
    setElapsed(milliseconds(0));
    setState(State::Recording);
    return true;
}

void PulseVoiceRecorder::stop(Finished finished) {
    if (m_state != State::Recording) {
        // Nothing to hand over (or the first stop() takes it): answer empty, later.
        QTimer::singleShot(0, this, [finished = std::move(finished)] { finished({}); });
        return;
    }
    m_finished = std::move(finished);
    setState(State::Stopping);
    if (m_note) { // it stopped by itself at the limit
        deliverLater();
        return;
    }
    if (!m_endSample) {
        m_endSample = samplesIn(std::clamp(held(), milliseconds(0), m_limit));
        m_catchUp = m_clock.startTimer(catchUpTimeout, [this] { complete(); });
    }
    // The sound that has come in may already reach the end.
    QTimer::singleShot(0, this, [this, take = m_take] {
        if (take == m_take)
            advance();
    });
}

void PulseVoiceRecorder::cancel() {
    drop();
    m_finished = nullptr;
    removeFile();
    setState(State::Idle);
}

void PulseVoiceRecorder::onSamples(std::span<const float> samples) {
    if (!m_encoder)
        return;
    m_noSound.reset();
    // Sound beyond the longest note is of no use, however much a microphone sends ahead.
    const qint64 room = samplesIn(m_limit) - m_encoder->samples() - qint64(m_early.size());
    samples = samples.first(std::clamp<qint64>(room, 0, qint64(samples.size())));
    m_heardSound = m_heardSound ||
                   std::any_of(samples.begin(), samples.end(), [](float s) { return s != 0.0f; });
    m_early.insert(m_early.end(), samples.begin(), samples.end());
    advance();
}

// The microphone went away: the note ends with the sound that has come, up to the time held so
// far. A microphone that gave none has failed. After the capture has ended, the note stands.
void PulseVoiceRecorder::onMicrophoneLost() {
    if (!m_microphone || !m_encoder)
        return;
    const qint64 captured = m_encoder->samples() + qint64(m_early.size());
    if (captured == 0) {
        finishWith({});
        return;
    }
    const qint64 due =
        m_endSample.value_or(samplesIn(std::clamp(held(), milliseconds(0), m_limit)));
    m_endSample = std::max(m_encoder->samples(), std::min(due, captured));
    advance();
}

void PulseVoiceRecorder::onTick() {
    m_tick = m_clock.startTimer(tickPeriod, [this] { onTick(); });
    advance();
}

// Encodes the sound whose time has come: up to the clock's length of the recording, or up to
// the note's end once that is known; completes the note when it reaches its end.
void PulseVoiceRecorder::advance() {
    if (!m_encoder)
        return;
    const milliseconds running = held();
    if (!m_endSample && running >= m_limit) {
        m_endSample = samplesIn(m_limit); // it stops by itself
        m_catchUp = m_clock.startTimer(catchUpTimeout, [this] { complete(); });
    }
    const qint64 due =
        m_endSample ? *m_endSample : samplesIn(std::clamp(running, milliseconds(0), m_limit));
    const auto ready = std::min<qint64>(due - m_encoder->samples(), qint64(m_early.size()));
    if (ready > 0) {
        try {
            m_encoder->write(std::span(m_early).first(ready));
        } catch (const PlatformError&) {
            finishWith({});
            return;
        }
        m_early.erase(m_early.begin(), m_early.begin() + ready);
    }
    setElapsed(lengthOf(m_encoder->samples()));
    if (m_endSample && m_encoder->samples() >= *m_endSample)
        complete();
}

// Ends the capture and keeps the note, with the sound that has come; a note without any
// sound in it is kept empty.
void PulseVoiceRecorder::complete() {
    m_tick.reset();
    m_noSound.reset();
    m_catchUp.reset();
    m_microphone.reset();
    m_early.clear();
    Recording note;
    if (m_encoder && m_encoder->samples() > 0 && m_heardSound) {
        try {
            m_encoder->finish();
            QFile file(filePath());
            if (file.open(QIODevice::ReadOnly)) {
                note.audio = file.readAll();
                note.duration = m_encoder->duration();
            }
        } catch (const PlatformError&) {
            note = {};
        }
    }
    m_encoder.reset();
    removeFile();
    m_note = std::move(note);
    if (m_state == State::Stopping)
        deliverLater();
}

void PulseVoiceRecorder::deliverLater() {
    QTimer::singleShot(0, this, [this, take = m_take] {
        if (take == m_take && m_state == State::Stopping && m_note)
            finishWith(*std::exchange(m_note, std::nullopt));
    });
}

void PulseVoiceRecorder::finishWith(Recording recording) {
    Finished finished = std::exchange(m_finished, nullptr);
    drop();
    removeFile();
    setState(State::Idle);
    if (finished)
        finished(std::move(recording));
}

// Forgets the running recording: its microphone, encoder, timers and late calls.
void PulseVoiceRecorder::drop() {
    ++m_take;
    m_tick.reset();
    m_noSound.reset();
    m_catchUp.reset();
    m_microphone.reset();
    m_encoder.reset();
    m_early.clear();
    m_endSample.reset();
    m_note.reset();
}

void PulseVoiceRecorder::removeFile() {
    if (m_folder)
        m_folder->removeFile(QLatin1String(fileName));
}

milliseconds PulseVoiceRecorder::held() const {
    return std::chrono::duration_cast<milliseconds>(m_clock.monotonic() - m_startedAt);
}

void PulseVoiceRecorder::setElapsed(milliseconds elapsed) {
    if (m_elapsed == elapsed)
        return;
    m_elapsed = elapsed;
    emit elapsedChanged(elapsed.count());
}

void PulseVoiceRecorder::setState(State state) {
    const bool wasRecording = isRecording();
    m_state = state;
    if (wasRecording != isRecording())
        emit recordingChanged(isRecording());
}

} // namespace nerio
