# The offline history search over 100,000 stored messages, against the cryptographic floor.
add_executable(history_bench history_bench.cpp)
nerio_target_defaults(history_bench)
target_link_libraries(history_bench PRIVATE nerio_bench_support nerio_history)
