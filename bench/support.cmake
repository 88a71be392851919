# Made-up conversations shared by the history and sync benchmarks.
add_library(nerio_bench_support STATIC bench_support.cpp bench_support.h)
nerio_target_defaults(nerio_bench_support)
target_link_libraries(nerio_bench_support PUBLIC nerio_history nerio_keychain)
