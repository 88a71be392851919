/*
 * Each row takes one path: a sender key is picked, the ciphertext is opened with it, and the
 * plaintext is shown as it is or parsed as a media payload whose files complete the attachment
 * rows. The list form of render ends in the single-row forms, so every row meets the same
 * fallbacks. The wrapping key cache is the state the calls share, and it also holds the identity
 * key, so it is used even with caching off. Filling it ahead through prepare or adoptKeys is
 * optional and saves derivations.
 */
#include "message_rendering.h"

#include "payloads.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace nerio {

namespace {

// Gives each attachment row the key and name that the payload lists for it.
QList<Row> completeAttachments(QList<Row> attachments, const QList<MediaFile>& files) {
    for (Row& attachment : attachments) {
        const MediaFile* file = nullptr;
        // The first file with the row's id wins, so a duplicate id later in the payload is
        // ignored.
        for (const MediaFile& candidate : files) {
            if (candidate.id == attachment.id()) {
                file = &candidate;
                break;
            }
        }
        // With one row and one file the pair is clear even if the ids differ: row 7 and file 3 are
        // matched. With two of either, an unmatched row stays as it came.
        if (!file && files.size() == 1 && attachments.size() == 1)
            file = &files.front();
        if (!file)
            continue;
        attachment.value().insert(QStringLiteral("key"), file->key);
        // An empty payload name must not overwrite the name the row may already carry.
        if (!file->name.isEmpty())
            attachment.value().insert(QStringLiteral("original_name"), file->name);
    }
    return attachments;
}

} // namespace

const QString MessageRenderer::lockedText =
    QStringLiteral("This message cannot be decrypted on this device.");
const QString MessageRenderer::unreadableMediaText =
    QStringLiteral("Unable to decode attachment metadata");

MessageRenderer::MessageRenderer(P256PrivateKey identity, qint64 userId, KeyCaching caching)
    : m_cache(std::move(identity))
    , m_userId(userId)
    , m_caching(caching) {
}

SenderKeys MessageRenderer::senderKeys(const QList<Row>& members,
                                       const RememberedSenderKeys& remembered) const {
    return SenderKeys(members, m_userId, identity().publicKey(), remembered);
}

// Keys come in order of first appearance, a member's own key before those of its devices. A member
// with key A and devices A and B gives A, B.
QStringList MessageRenderer::registeredKeys(const QList<Row>& members) {
    QStringList keys;
    QSet<QString> seen;
    const auto add = [&](QString key) {
        if (!key.isEmpty() && !seen.contains(key)) {
            seen.insert(key);
            keys.append(std::move(key));
        }
    };
    for (const Row& member : members) {
        add(member.string(u"public_key"));
        for (const Row& device : member.rows(u"devices"))
            add(device.string(u"public_key"));
    }
    return keys;
}

void MessageRenderer::prepare(const QStringList& keys) {
    // Without caching, open never asks the cache for a wrapping key, so deriving here would be
    // wasted work.
    if (m_caching != KeyCaching::PerSender)
        return;
    for (const QString& key : keys) {
        // The try sits inside the loop so that one bad key does not stop the keys after it from
        // being derived.
        try {
            m_cache.wrappingKey(key);
        } catch (const Error&) {
            // Rows with this key stay locked, as they would have.
        }
    }
}

void MessageRenderer::adoptKeys(const MessageRenderer& other) {
    m_cache.merge(other.m_cache);
}

std::optional<QString> MessageRenderer::open(const Row& message, const QString& senderKey) {
    try {
        if (m_caching == KeyCaching::PerSender)
            return m_cache.decrypt(message, senderKey);
        return MessageCrypto::decrypt(message, identity(), senderKey);
    } catch (const Error&) {
        return std::nullopt;
    }
}

ChatMessage MessageRenderer::render(const Row& message, const SenderKeys& keys) {
    return render(message, keys.senderKey(message));
}

ChatMessage MessageRenderer::render(const Row& message, const std::optional<QString>& senderKey) {
    ChatMessage result;
    result.id = message.id();
    result.sender = message.integer(u"sender_id");
    result.date = message.string(u"created_at");
    result.attachments = message.rows(u"attachments");

    // A row without a sender key is treated like one that fails to decrypt. Its attachments stay
    // listed, but without keys from the payload.
    const std::optional<QString> plaintext =
        senderKey ? open(message, *senderKey) : std::optional<QString>();
    if (!plaintext) {
        result.locked = true;
        result.text = lockedText;
        return result;
    }
    if (!MediaPayload::isMedia(*plaintext)) {
        result.text = *plaintext;
        return result;
    }
    // This row did decrypt, so a payload that cannot be read changes the text only and does not
    // mark the row as locked.
    const std::optional<MediaPayload> payload = MediaPayload::read(*plaintext);
    if (!payload) {
        result.text = unreadableMediaText;
        return result;
    }
    result.text = payload->text;
    result.attachments = completeAttachments(std::move(result.attachments), payload->files);
    return result;
}

QList<ChatMessage> MessageRenderer::render(const QList<Row>& messages, const QList<Row>& members) {
    const SenderKeys keys = senderKeys(members);
    QList<ChatMessage> rendered;
    rendered.reserve(messages.size());
    for (const Row& message : messages)
        rendered.append(render(message, keys));
    return rendered;
}

} // namespace nerio
