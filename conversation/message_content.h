#pragma once

#include "services/chat_message.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace nerio {

// A shared location as a message row shows it: where, and the note below the card.
struct LocationReading {
    double lat = 0;
    double lon = 0;
    QString note;

    friend bool operator==(const LocationReading&, const LocationReading&) = default;
};

// The location of a location message: "nrloc1:" and a JSON object with readable "lat" and
// "lon" of a real place (finite, latitude within ±90°, longitude within ±180°); nothing for
// any other text.
std::optional<LocationReading> readLocation(const QString& text);

// What a row shows as the message's text: the notice of a message this device cannot open
// (translated), the text itself, or nothing for an empty text, the bare "Attachment" and a
// location payload. A location payload whose place is impossible shows its note.
QString shownText(const ChatMessage& message);

// What Copy puts on the clipboard; empty when Copy is not offered.
QString copyableText(const ChatMessage& message);

// The map link of a place, over https: "?ll=<latitude>,<longitude>", each number in the
// shortest form that reads back the same.
QUrl mapLink(double latitude, double longitude);

} // namespace nerio
