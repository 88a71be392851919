#pragma once

#include <QString>

#include <QCoroTask>

namespace nerio {

// The call windows, as the store reaches them: it opens one when the user accepts an incoming
// call and closes them all when the session ends.
class CallWindows {
public:
    virtual ~CallWindows() = default;

    // Opens a further call window. `callID` is the server's id of the call, 0 for an outgoing
    // call that has none yet; an outgoing call for a conversation whose window is still open
    // brings that window to the front instead.
    virtual void open(const QString& token, qint64 conversation, const QString& kind,
                      const QString& peerName, const QString& peerAvatar, qint64 callID) = 0;

    // Asks every open call window to end its call and close. Windows that know their call
    // send its end request at once.
    virtual void closeAll() = 0;

    // Finishes when no window has a start or end request running any more, or after a few
    // seconds at most: sign-out waits for it before it revokes the session those requests
    // carry.
    virtual QCoro::Task<> callsEnded() = 0;
};

} // namespace nerio
