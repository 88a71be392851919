# Secrets in the system keychain (with the older file vault).
add_library(nerio_vault STATIC vault.cpp vault.h)
nerio_target_defaults(nerio_vault)
target_link_libraries(nerio_vault PUBLIC nerio_core nerio_keychain)
