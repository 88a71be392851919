# The GUI thread's share of the store's message sync on a long conversation.
add_executable(store_poll_bench store_poll_bench.cpp)
nerio_target_defaults(store_poll_bench)
target_link_libraries(store_poll_bench
    PRIVATE nerio_bench_support nerio_store nerio_store_model nerio_history nerio_crypto_box)
