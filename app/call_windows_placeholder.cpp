/*
 * Only the conversation and call ids are kept from an open request; they travel in a signal whose
 * connected handler ignores both and sets a fixed error text in the store.
 */
#include "call_windows_placeholder.h"

#include "services/localization.h"
#include "store/store.h"

namespace nerio {

void CallWindowsPlaceholder::open(const QString&, qint64 conversation, const QString&,
                                  const QString&, const QString&, qint64 callID) {
    emit openRequested(conversation, callID);
}

void CallWindowsPlaceholder::reportTo(Store& store) {
    connect(this, &CallWindowsPlaceholder::openRequested, &store, [store = &store] {
        store->setError(localized(u"Calls can't be answered in this version yet."));
    });
}

} // namespace nerio
