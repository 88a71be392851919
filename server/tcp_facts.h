#pragma once

#include <QtGlobal>

namespace nerio::devserver::tcp {

// What the system knows of a connected TCP socket that Qt does not say. Each answers for the
// descriptor as it is now, and gives the harmless answer when it cannot be asked.

// Bytes handed to the system that the peer has not acknowledged yet; 0 when unknown.
qint64 unacknowledgedBytes(qintptr descriptor);

// Bytes that arrived from the peer and wait in the system to be read; 0 when unknown.
qint64 unreadBytes(qintptr descriptor);

// True when the peer has closed or reset the connection, whether or not anybody has read
// that end yet: what it sent before may still wait to be read.
bool peerHasLeft(qintptr descriptor);

} // namespace nerio::devserver::tcp
