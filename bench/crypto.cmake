# Message and attachment encryption against the bare OpenSSL primitives.
find_package(OpenSSL 3 REQUIRED)
add_executable(crypto_bench crypto_bench.cpp)
nerio_target_defaults(crypto_bench)
target_link_libraries(crypto_bench PRIVATE nerio_message_crypto OpenSSL::Crypto)
