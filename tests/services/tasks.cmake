nerio_add_test(NAME test_tasks SOURCES test_tasks.cpp LIBS nerio_tasks nerio_test_fakes)
