#pragma once

#include "outbox.h"

#include <QList>
#include <QSet>
#include <QString>

#include <exception>
#include <utility>

namespace nerio {

class HistoryStore;

// The outgoing-queue entries of one device found in the history files on disk.
struct QueueScan {
    QList<ReplayDeferrals::Candidate> entries;
    // The history files that could not be read, with what reading them threw.
    QList<std::pair<qint64, std::exception_ptr>> unreadable;
    // How many history files were unsealed to find them.
    qsizetype filesRead = 0;
};

// Every entry of `deviceId` in the history files of `history` (except the conversations of
// `skipped`), file by file in the folder's order, each file's entries in the outbox's order.
// Draft files and other files are skipped, and so is a file that cannot be read: one damaged
// file holds back no other conversation's queue.
//
// Only the files that held a queue when last looked at, and those replaced since (by any
// writer), are unsealed: the folder's queue index remembers for every history file where it
// stood on disk and whether it held a queue, and is brought up to date here. A missing or
// unreadable index only means reading every file once. Touches nothing but the files, so it
// runs on any thread; a scan begun while another runs waits for it.
QueueScan scanQueues(const HistoryStore& history, const QString& deviceId,
                     const QSet<qint64>& skipped = {});

} // namespace nerio
