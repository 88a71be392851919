#pragma once

#include "row.h"

#include <QList>
#include <QString>

namespace nerio {

// One decrypted message, ready for the conversation screen.
struct ChatMessage {
    qint64 id = 0;       // the server's message id; also the identity
    qint64 sender = 0;   // user id of the sender
    QString text;        // what to show; set by rendering for media, locations, locked rows
    QString date;        // the server's "created_at", unparsed
    bool locked = false; // this device could not decrypt the message
    QList<Row> attachments;
};

} // namespace nerio
