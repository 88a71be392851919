# The keychain layer: the interface and the in-memory backend (no libsecret), and the
# Secret Service backend the application uses.
add_library(nerio_keychain STATIC
    keychain.cpp keychain.h
    memory_keychain.cpp memory_keychain.h
)
nerio_target_defaults(nerio_keychain)
target_include_directories(nerio_keychain PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(nerio_keychain PUBLIC Qt6::Core)

find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)

add_library(nerio_secret_service STATIC secret_service_keychain.cpp secret_service_keychain.h)
nerio_target_defaults(nerio_secret_service)
target_link_libraries(nerio_secret_service PUBLIC nerio_keychain PRIVATE PkgConfig::LIBSECRET)
# GLib's headers use "signals" as a name.
target_compile_definitions(nerio_secret_service PRIVATE QT_NO_KEYWORDS)
