/*
 * Collects one device's queued entries from the history folder, loading a history file only when
 * the saved index cannot show that it holds no queue. scanQueues reads the index, compares each
 * file's present stamp with the remembered one, loads what differs or held a queue, and saves a
 * rebuilt index if it changed. toJson and fromJson convert single index records. One process-wide
 * lock spans the whole scan, so no two scans interleave their reading and saving of the index.
 */
#include "outbox_scan.h"

#include "store_history_cache.h"

#include "services/history_store.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>

#include <algorithm>
#include <iterator>
#include <optional>

namespace nerio {

namespace {

using Stamp = HistoryDocumentCache::Stamp;

const QString filesKey = QStringLiteral("files");
const QString stampKey = QStringLiteral("stamp");
const QString queueKey = QStringLiteral("queue");

// A file as the index remembers it.
struct Indexed {
    Stamp stamp;
    bool holdsQueue = false;
};

QJsonObject toJson(const Indexed& indexed) {
    const Stamp& stamp = indexed.stamp;
    // As text: JSON numbers do not carry 64 bits everywhere.
    return {{stampKey, QJsonArray{QString::number(stamp.device), QString::number(stamp.inode),
                                  QString::number(stamp.size), QString::number(stamp.modified),
                                  QString::number(stamp.changed)}},
            {queueKey, indexed.holdsQueue}};
}

std::optional<Indexed> fromJson(const QJsonValue& value) {
    const QJsonArray stamp = value[stampKey].toArray();
    const QJsonValue queue = value[queueKey];
    if (stamp.size() != 5 || !queue.isBool())
        return std::nullopt;
    bool read[5] = {};
    const Indexed indexed{
        Stamp{stamp[0].toString().toULongLong(&read[0]), stamp[1].toString().toULongLong(&read[1]),
              stamp[2].toString().toLongLong(&read[2]), stamp[3].toString().toLongLong(&read[3]),
              stamp[4].toString().toLongLong(&read[4])},
        queue.toBool()};
    // A failed conversion yields 0, which could pass for a real number, so the flags decide. Five
    // texts with "12x" among them make the record unknown, and its file is then read as if it were
    // new.
    if (!std::all_of(std::begin(read), std::end(read), [](bool ok) { return ok; }))
        return std::nullopt;
    return indexed;
}

QJsonObject readIndex(const HistoryStore& history) {
    try {
        return history.loadQueueIndex().value(filesKey).toObject();
    } catch (const std::exception&) {
        return {}; // read every file, and write the index anew
    }
}

} // namespace

QueueScan scanQueues(const HistoryStore& history, const QString& deviceId,
                     const QSet<qint64>& skipped) {
    // Each scan writes the index as it found the files.
    static QMutex scanning;
    const QMutexLocker oneAtATime(&scanning);
    QueueScan scan;
    const QJsonObject known = readIndex(history);
    // Built from nothing instead of edited, so the records of files that vanished, were skipped or
    // failed to load drop out by themselves.
    QJsonObject index;
    const QStringList names =
        QDir(history.directory()).entryList(QDir::Files | QDir::Hidden, QDir::Unsorted);
    for (const QString& name : names) {
        const std::optional<qint64> conversation = historyFileConversation(name);
        if (!conversation || skipped.contains(*conversation))
            continue;
        const QString id = QString::number(*conversation);
        // Taken before the load: a file replaced during the read then shows a different stamp
        // afterwards and is left out of the index.
        const std::optional<Stamp> before = HistoryDocumentCache::stampOf(history, *conversation);
        if (!before)
            continue; // gone meanwhile
        const std::optional<Indexed> indexed = fromJson(known.value(id));
        // An equal stamp is not enough when the file held a queue, because the index keeps only
        // that fact and not the entries, which must come from the file.
        if (indexed && indexed->stamp == *before && !indexed->holdsQueue) {
            index.insert(id, toJson(*indexed));
            continue;
        }
        Outbox outbox;
        try {
            outbox = Outbox(history.load(*conversation).value(u"outbox"));
        } catch (const std::exception&) {
            // The file gets no index record, so a later scan that does not skip it tries it again.
            scan.unreadable.append({*conversation, std::current_exception()});
            continue;
        }
        ++scan.filesRead;
        // Remembered only as the file stood while it was read.
        if (HistoryDocumentCache::stampOf(history, *conversation) == before)
            index.insert(id, toJson(Indexed{*before, !outbox.keys().isEmpty()}));
        for (const QString& key : outbox.deviceKeys(deviceId))
            scan.entries.append({*conversation, key, *outbox.entry(key)});
    }
    // A scan that found everything as remembered writes nothing.
    if (index != known) {
        try {
            history.saveQueueIndex({{filesKey, index}});
        } catch (const std::exception&) {
            // Only a shortcut: the next scan reads the files again.
        }
    }
    return scan;
}

} // namespace nerio
