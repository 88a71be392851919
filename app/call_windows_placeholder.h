#pragma once

#include "platform/call_windows.h"

#include <QObject>

namespace nerio {

// Stands where the call windows will be until the client has them: no window opens. An
// accepted incoming call is announced by openRequested() (the shell tells the user that calls
// cannot be answered yet); the call itself stays unanswered on the server. Closing all
// windows has nothing to close.
class Store;

class CallWindowsPlaceholder final : public QObject, public CallWindows {
    Q_OBJECT

public:
    using QObject::QObject;

    void open(const QString& token, qint64 conversation, const QString& kind,
              const QString& peerName, const QString& peerAvatar, qint64 callID) override;
    void closeAll() override {}

    // From now on an accepted call puts a message saying that calls cannot be answered yet
    // into the store's error text, which the error alert shows. `store` must outlive this.
    void reportTo(Store& store);

signals:
    void openRequested(qint64 conversation, qint64 callID);
};

} // namespace nerio
