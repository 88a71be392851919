#pragma once

#include "services/row.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// The three forms of a message plaintext: plain text, a media payload ("nrmedia1:" and JSON)
// and a location payload ("nrloc1:" and JSON). Readers recognise a payload by its marker at
// the very start of the decrypted text, case-sensitively.
namespace nerio {

struct Coordinates {
    double latitude = 0;
    double longitude = 0;

    friend bool operator==(const Coordinates&, const Coordinates&) = default;
};

// One sent file as the payload names it: the server's file id, the attachment key (standard
// base64 of 32 bytes; travels only inside the encrypted payload) and the file's name.
struct MediaFile {
    qint64 id = 0;
    QString key;
    QString name;

    friend bool operator==(const MediaFile&, const MediaFile&) = default;
};

// Text, attachments and an optional location of a message with files.
struct MediaPayload {
    static constexpr QStringView marker = u"nrmedia1:";

    QString text;
    QList<MediaFile> files;
    std::optional<Coordinates> location;

    // The files of attachment rows: "id", "key" (empty when the row has none) and the row's
    // display name, in the order given.
    static QList<MediaFile> filesOf(const QList<Row>& fileRows);

    // The marker followed by compact JSON {"text", "files": [{"id", "key", "name"}],
    // "location": {"lat", "lon"}} ("location" only when set).
    QString plaintext() const;

    // Whether `plaintext` starts with the marker.
    static bool isMedia(QStringView plaintext) { return plaintext.startsWith(marker); }

    // The payload after the marker. Nothing when the marker is missing, when the rest is not
    // JSON or when its top level is not an object. Members are read leniently: "text" and each
    // file's "key" and "name" as texts (absent: empty), "id" as an integer, "files" only when
    // it is an array of objects, "location" only when both coordinates read as numbers.
    static std::optional<MediaPayload> read(QStringView plaintext);
};

// A shared location without files.
struct LocationPayload {
    static constexpr QStringView marker = u"nrloc1:";

    Coordinates coordinates;
    QString text;

    // The marker followed by compact JSON {"lat", "lon", "text"}.
    QString plaintext() const;

    static bool isLocation(QStringView plaintext) { return plaintext.startsWith(marker); }

    // The payload after the marker, or nothing when the marker is missing, the rest is not a
    // JSON object, or "lat" or "lon" is not a number. A coordinate may be a JSON number (true
    // and false read as 1 and 0) or a text that as a whole is a floating-point literal in the
    // C locale (sign, decimal or 0x-hexadecimal digits, exponent, "nan", "inf", "infinity").
    // "text" counts only when it is a JSON text.
    static std::optional<LocationPayload> read(QStringView plaintext);
};

// The plaintext a send encrypts: with files, a media payload (with the location when both
// coordinates are given); without files and with both coordinates, a location payload;
// otherwise `text` itself.
QString messagePlaintext(const QString& text, const QList<Row>& files,
                         std::optional<double> latitude, std::optional<double> longitude);

} // namespace nerio
