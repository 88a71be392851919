# End-to-end encryption of message texts and attachment files.
add_library(nerio_message_crypto STATIC message_crypto.cpp message_crypto.h)
nerio_target_defaults(nerio_message_crypto)
# The vault library is defined by a later fragment; the link is resolved once all are read.
target_link_libraries(nerio_message_crypto
    PUBLIC nerio_core nerio_crypto_box $<TARGET_NAME_IF_EXISTS:nerio_vault>
    PRIVATE OpenSSL::Crypto)
