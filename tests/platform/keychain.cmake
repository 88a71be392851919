# Against the real GNOME Keyring of the throw-away session (scripts/test-session).
nerio_add_test(NAME test_secret_service_keychain
    SOURCES test_secret_service_keychain.cpp
    LIBS nerio_secret_service PkgConfig::LIBSECRET
    LABELS keyring)
target_compile_definitions(test_secret_service_keychain PRIVATE
    QT_NO_KEYWORDS NERIO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
