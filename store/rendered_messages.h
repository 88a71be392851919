#pragma once

#include "message_rendering.h"
#include "services/chat_message.h"
#include "services/row.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>

namespace nerio {

// The rendered messages of the open conversation, kept by id between publishes, so that a
// publish decrypts only the rows that are new or changed since the last one. The result is
// always exactly renderer.render(rows, members): a row is taken from the last publish only
// when its stored object is equal to the one rendered then and the member list is equal too;
// another member list, renderer or account renders everything again.
class RenderedMessages {
public:
    QList<ChatMessage> render(const QList<Row>& rows, const QList<Row>& members,
                              MessageRenderer& renderer);

    // Forgets everything (another conversation opened, the session ended).
    void clear();

    // How many rows the last render() decrypted.
    qsizetype lastRendered() const noexcept { return m_lastRendered; }

private:
    struct Entry {
        QJsonObject source;
        ChatMessage message;
        quint64 pass = 0; // the last render() that met its id
    };

    bool sameContext(const QList<Row>& members, const MessageRenderer& renderer) const;

    QHash<qint64, Entry> m_entries;
    QList<Row> m_members;
    qint64 m_userId = 0;
    QByteArray m_identity; // the renderer's public key, naming its identity
    qsizetype m_lastRendered = 0;
    quint64 m_pass = 0;
};

} // namespace nerio
