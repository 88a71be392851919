#pragma once

namespace nerio {

// Keeps OpenSSL's process-wide state until the process ends, instead of letting OpenSSL free
// it from an exit handler of its own.
//
// Every thread that uses OpenSSL keeps state of its own there (its error queue, its random
// generators), which OpenSSL frees as the thread ends. Qt's threads (each network manager's
// thread, the thread pools') report that they have finished, and QThread::wait() returns,
// before they have ended: such a thread can still be ending after main() has returned. Had
// OpenSSL's exit handler run by then, that thread would find the library torn down, and its
// state would never be freed.
//
// Call it at the start of main(), before anything uses OpenSSL: only the first initialisation
// of the library decides this.
void keepOpenSslUntilProcessEnd();

} // namespace nerio
