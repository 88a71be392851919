#pragma once

#include "platform/voice_note_encoder.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <chrono>
#include <cmath>
#include <span>
#include <vector>

namespace nerio::test {

// `length` of a sine tone at the voice note's rate.
inline std::vector<float> toneSamples(double frequency, std::chrono::milliseconds length) {
    constexpr int rate = VoiceNoteEncoder::sampleRate;
    std::vector<float> samples(size_t(length.count() * rate / 1000));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.5 * std::sin(2 * M_PI * frequency * double(i) / rate));
    return samples;
}

// A voice note of `samples` as the recorder writes it: AAC in an .m4a file.
inline QByteArray encodedNote(std::span<const float> samples) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("note.m4a"));
    {
        VoiceNoteEncoder encoder(path);
        encoder.write(samples);
        encoder.finish();
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `note` with its sound replaced by bytes that are no sound: its boxes still pass as a voice note.
inline QByteArray noiseInsteadOfSound(QByteArray note) {
    const qsizetype box = note.indexOf("mdat");
    if (box < 4)
        return {};
    const auto size = qFromBigEndian<quint32>(note.constData() + box - 4);
    for (qsizetype i = box + 4; i < box - 4 + qsizetype(size) && i < note.size(); ++i)
        note[i] = char(0xff);
    return note;
}

} // namespace nerio::test
