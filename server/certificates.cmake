# Certificate authority and server certificates for the development server and the TLS test
# fixture. Included from more than one place: guard with if(NOT TARGET nerio_devcert).
find_package(OpenSSL 3 REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)

add_library(nerio_devcert STATIC
    ${CMAKE_CURRENT_LIST_DIR}/certificates.cpp
    ${CMAKE_CURRENT_LIST_DIR}/certificates.h)
nerio_target_defaults(nerio_devcert)
target_include_directories(nerio_devcert PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(nerio_devcert PUBLIC nerio_core Qt6::Network PRIVATE OpenSSL::Crypto)
