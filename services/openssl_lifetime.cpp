#include "openssl_lifetime.h"

#include <openssl/crypto.h>

namespace nerio {

void keepOpenSslUntilProcessEnd() {
    // A failure here leaves the library uninitialised; its first real use reports it.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

} // namespace nerio
