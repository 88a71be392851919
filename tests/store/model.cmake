# The store's documents and value logic (nerio_store_model).
nerio_add_test(NAME test_history_document SOURCES test_history_document.cpp
    LIBS nerio_store_model nerio_history nerio_keychain)
nerio_add_test(NAME test_message_rendering SOURCES test_message_rendering.cpp
    LIBS nerio_store_model)
nerio_add_test(NAME test_store_payloads SOURCES test_payloads.cpp LIBS nerio_store_model)
nerio_add_test(NAME test_outbox SOURCES test_outbox.cpp LIBS nerio_store_model)
nerio_add_test(NAME test_draft_document SOURCES test_draft_document.cpp LIBS nerio_store_model)
