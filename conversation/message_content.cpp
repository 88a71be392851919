/*
 * Decides what a message's stored text yields for the row, for the clipboard and for a map link.
 * Plain text passes through unchanged, while special texts (a locked message's notice, the bare
 * attachment text, payloads) are recognised and handled apart. Location payloads are parsed by
 * LocationPayload and then checked here for a place that can exist.
 */
#include "message_content.h"

#include "services/localization.h"
#include "store/payloads.h"

#include <QLocale>
#include <QUrlQuery>

#include <cmath>

namespace nerio {

namespace {

constexpr QStringView attachmentText = u"Attachment";

// The limits themselves count as real: a latitude of 90 passes, 90.5 does not.
bool realPlace(const Coordinates& where) {
    return std::isfinite(where.latitude) && std::isfinite(where.longitude) &&
           std::abs(where.latitude) <= 90 && std::abs(where.longitude) <= 180;
}

// The shortest text that reads back as `value`, always with a decimal point or exponent.
QString coordinateText(double value) {
    // QString::number ignores the user's locale, so the separator is a point, never a comma. 13
    // gives "13" and becomes "13.0"; 0.00001 gives "1e-05" and stays so.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += u".0";
    return text;
}

} // namespace

std::optional<LocationReading> readLocation(const QString& text) {
    const std::optional<LocationPayload> payload = LocationPayload::read(text);
    if (!payload || !realPlace(payload->coordinates))
        return std::nullopt;
    return LocationReading{payload->coordinates.latitude, payload->coordinates.longitude,
                           payload->text};
}

QString shownText(const ChatMessage& message) {
    if (message.locked)
        return localized(message.text);
    if (message.text.isEmpty() || message.text == attachmentText)
        return {};
    if (LocationPayload::isLocation(message.text)) {
        // A place that cannot be on a map is no location; its note is still worth reading.
        const std::optional<LocationPayload> payload = LocationPayload::read(message.text);
        // A payload that cannot be read gives an empty text, as a real place does; a latitude of
        // 95 gives the note.
        return payload && !realPlace(payload->coordinates) ? payload->text : QString();
    }
    return message.text;
}

QString copyableText(const ChatMessage& message) {
    // The note of an impossible place is not copied, although shownText() shows it.
    if (message.locked || message.text.isEmpty() || message.text == attachmentText ||
        LocationPayload::isLocation(message.text) || message.text.startsWith(MediaPayload::marker))
        return {};
    return message.text;
}

QUrl mapLink(double latitude, double longitude) {
    QUrl link(QStringLiteral("https://maps.apple.com/"));
    QUrlQuery query;
    // 52.5 and 13 give "52.5,13.0"; the range is not checked here.
    query.addQueryItem(QStringLiteral("ll"),
                       coordinateText(latitude) + u',' + coordinateText(longitude));
    link.setQuery(query);
    return link;
}

} // namespace nerio
