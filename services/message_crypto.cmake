# End-to-end encryption of message texts and attachment files.
add_library(nerio_message_crypto STATIC message_crypto.cpp message_crypto.h)
nerio_target_defaults(nerio_message_crypto)
# nerio_vault comes from vault_history.cmake; links resolve once every fragment is read.
target_link_libraries(nerio_message_crypto
    PUBLIC nerio_core nerio_crypto_box nerio_vault
    PRIVATE OpenSSL::Crypto)
