# Secrets in the system keychain (with the older file vault).
add_library(nerio_vault STATIC vault.cpp vault.h)
nerio_target_defaults(nerio_vault)
target_link_libraries(nerio_vault PUBLIC nerio_core nerio_keychain)

# The encrypted per-conversation history and its offline search (on a worker thread).
find_package(Qt6 6.4 REQUIRED COMPONENTS Concurrent)
add_library(nerio_history STATIC
    history_store.cpp history_store.h
    history_search.cpp history_search.h
)
nerio_target_defaults(nerio_history)
target_link_libraries(nerio_history
    PUBLIC nerio_vault nerio_crypto_box nerio_message_crypto nerio_tasks Qt6::Concurrent)
