nerio_add_test(NAME test_message_crypto
    SOURCES test_message_crypto.cpp
    LIBS nerio_message_crypto nerio_vault nerio_keychain)
# The other device of the interoperability tests, written against python3-cryptography.
target_compile_definitions(test_message_crypto PRIVATE
    NERIO_CRYPTO_PEER="${CMAKE_CURRENT_SOURCE_DIR}/message_crypto_peer.py")
