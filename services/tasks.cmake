# Cancellation, cancellable sleeps and tasks that nobody awaits, for the store's coroutines.
add_library(nerio_tasks STATIC tasks.cpp tasks.h)
nerio_target_defaults(nerio_tasks)
target_link_libraries(nerio_tasks PUBLIC nerio_core nerio_clock QCoro6::Core)
