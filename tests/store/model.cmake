# The store's documents and value logic (nerio_store_model).
nerio_add_test(NAME test_history_document SOURCES test_history_document.cpp
    LIBS nerio_store_model nerio_history nerio_keychain)
