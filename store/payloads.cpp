/*
 * Turns message contents into the plaintext that is encrypted, and such plaintext back into
 * contents. Writing goes from messagePlaintext, which picks the form, through a payload's
 * plaintext() to a marker followed by compact JSON. Reading goes through objectAfter, which checks
 * the marker and parses the rest, and then each read() takes its members from the object. Both
 * payloads share the coordinate helpers, so a location is written and read alike whether it stands
 * alone or beside files.
 */
#include "payloads.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <clocale>
#include <cstdlib>
#include <memory>

namespace nerio {

namespace {

const QString textKey = QStringLiteral("text");
const QString filesKey = QStringLiteral("files");
const QString locationKey = QStringLiteral("location");
const QString latitudeKey = QStringLiteral("lat");
const QString longitudeKey = QStringLiteral("lon");

// QJsonObject keeps its keys sorted, so the order of insertion does not show in the output:
// latitude 1.5, longitude 2 and text "hi" give {"lat":1.5,"lon":2,"text":"hi"}.
QString compact(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The JSON object after a marker, or nothing.
std::optional<QJsonObject> objectAfter(QStringView plaintext, QStringView marker) {
    // This check also keeps the sliced() call below in range, since the text is now at least as
    // long as the marker.
    if (!plaintext.startsWith(marker))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(plaintext.sliced(marker.size()).toUtf8(), &error);
    // Valid JSON is not enough: "[]" after the marker parses without an error but is refused here.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

struct LocaleDeleter {
    void operator()(locale_t locale) const { freelocale(locale); }
};

// A whole text that is a C-locale floating-point literal, or nothing.
std::optional<double> parseLiteral(const QString& text) {
    // Created on first use and kept until the program ends. With the process locale, a decimal
    // comma setting would make the parser stop at the point in "1.5".
    static const std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDeleter> cLocale(
        newlocale(LC_ALL_MASK, "C", locale_t(nullptr)));
    if (text.isEmpty() || !cLocale)
        return std::nullopt;
    for (const QChar c : text) {
        // Only printable ASCII can belong to a literal; white space is refused here because
        // strtod would skip it at the start.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return std::nullopt;
    }
    // Only ASCII is left, so each character becomes exactly one byte and the end pointer can be
    // compared with the length. For "12.5abc" parsing stops after 4 of 7 bytes, and the text is
    // refused.
    const QByteArray latin = text.toLatin1();
    char* end = nullptr;
    const double value = strtod_l(latin.constData(), &end, cLocale.get());
    if (end != latin.constData() + latin.size())
        return std::nullopt;
    return value;
}

std::optional<double> coordinate(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isDouble())
        return value.toDouble();
    if (value.isBool())
        return value.toBool() ? 1.0 : 0.0;
    if (value.isString())
        return parseLiteral(value.toString());
    return std::nullopt;
}

// Both or nothing: a single readable coordinate is never passed on with a default for the other.
std::optional<Coordinates> coordinatesOf(const QJsonObject& object) {
    const std::optional<double> latitude = coordinate(object, latitudeKey);
    if (!latitude)
        return std::nullopt;
    const std::optional<double> longitude = coordinate(object, longitudeKey);
    if (!longitude)
        return std::nullopt;
    return Coordinates{*latitude, *longitude};
}

QJsonObject coordinatesObject(const Coordinates& coordinates) {
    return QJsonObject{{latitudeKey, coordinates.latitude}, {longitudeKey, coordinates.longitude}};
}

} // namespace

QList<MediaFile> MediaPayload::filesOf(const QList<Row>& fileRows) {
    QList<MediaFile> files;
    files.reserve(fileRows.size());
    for (const Row& row : fileRows)
        files.append(MediaFile{row.id(), row.string(u"key"), row.name()});
    return files;
}

QString MediaPayload::plaintext() const {
    QJsonArray fileArray;
    for (const MediaFile& file : files) {
        fileArray.append(QJsonObject{{QStringLiteral("id"), file.id},
                                     {QStringLiteral("key"), file.key},
                                     {QStringLiteral("name"), file.name}});
    }
    QJsonObject object{{textKey, text}, {filesKey, fileArray}};
    // Left out entirely when unset, not written as null.
    if (location)
        object.insert(locationKey, coordinatesObject(*location));
    return marker.toString() + compact(object);
}

std::optional<MediaPayload> MediaPayload::read(QStringView plaintext) {
    const std::optional<QJsonObject> object = objectAfter(plaintext, marker);
    if (!object)
        return std::nullopt;
    // Row supplies the lenient reading of the members, while the location is taken from the JSON
    // object itself.
    const Row row(*object);
    MediaPayload payload;
    payload.text = row.string(textKey);
    for (const Row& file : row.rows(filesKey))
        payload.files.append(
            MediaFile{file.id(), file.string(u"key"), file.string(QStringLiteral("name"))});
    // A location that is absent, not an object or incomplete leaves the field unset, and the text
    // and files are still returned. LocationPayload::read refuses the whole payload in the
    // incomplete case.
    if (const QJsonValue location = object->value(locationKey); location.isObject())
        payload.location = coordinatesOf(location.toObject());
    return payload;
}

QString LocationPayload::plaintext() const {
    QJsonObject object = coordinatesObject(coordinates);
    object.insert(textKey, text);
    return marker.toString() + compact(object);
}

std::optional<LocationPayload> LocationPayload::read(QStringView plaintext) {
    const std::optional<QJsonObject> object = objectAfter(plaintext, marker);
    if (!object)
        return std::nullopt;
    const std::optional<Coordinates> coordinates = coordinatesOf(*object);
    if (!coordinates)
        return std::nullopt;
    const QJsonValue text = object->value(textKey);
    return LocationPayload{*coordinates, text.isString() ? text.toString() : QString()};
}

QString messagePlaintext(const QString& text, const QList<Row>& files,
                         std::optional<double> latitude, std::optional<double> longitude) {
    std::optional<Coordinates> location;
    // A lone coordinate is dropped: latitude 1.5 without a longitude and without files sends just
    // the text.
    if (latitude && longitude)
        location = Coordinates{*latitude, *longitude};
    // Files are tested before the location because a media payload can carry both, whereas a
    // location payload has no place for files.
    if (!files.isEmpty())
        return MediaPayload{text, MediaPayload::filesOf(files), location}.plaintext();
    if (location)
        return LocationPayload{*location, text}.plaintext();
    return text;
}

} // namespace nerio
