nerio_add_test(NAME test_vault SOURCES test_vault.cpp LIBS nerio_vault)
