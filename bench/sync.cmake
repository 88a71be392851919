# Opening and polling a long conversation (history file + rendering) against the floor.
add_executable(sync_bench sync_bench.cpp)
nerio_target_defaults(sync_bench)
target_link_libraries(sync_bench PRIVATE nerio_bench_support nerio_store_model nerio_history)
