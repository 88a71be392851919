#pragma once

#include <QString>

namespace nerio {

// The call windows, as the store reaches them: it opens one when the user accepts an incoming
// call and closes them all when the session ends.
class CallWindows {
public:
    virtual ~CallWindows() = default;

    // Opens a further call window; any number may be open at once. `callID` is the server's id
    // of the call, 0 for an outgoing call that has none yet.
    virtual void open(const QString& token, qint64 conversation, const QString& kind,
                      const QString& peerName, const QString& peerAvatar, qint64 callID) = 0;

    // Asks every open call window to end its call and close.
    virtual void closeAll() = 0;
};

} // namespace nerio
