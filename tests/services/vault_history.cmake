nerio_add_test(NAME test_vault SOURCES test_vault.cpp LIBS nerio_vault)
nerio_add_test(NAME test_history_store SOURCES test_history_store.cpp LIBS nerio_history)
nerio_add_test(NAME test_history_search SOURCES test_history_search.cpp LIBS nerio_history)
