# The scripted HTTPS server that tests of the network layer talk to over real TLS.
if(NOT TARGET nerio_devcert)
    include(${PROJECT_SOURCE_DIR}/server/certificates.cmake)
endif()

add_library(nerio_test_tls STATIC scripted_https_server.cpp scripted_https_server.h task_outcome.h)
nerio_target_defaults(nerio_test_tls)
target_include_directories(nerio_test_tls PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(nerio_test_tls PUBLIC nerio_core Qt6::Network QCoro6::Core PRIVATE nerio_devcert)

nerio_add_test(NAME test_certificates SOURCES test_certificates.cpp
    LIBS nerio_devcert Qt6::Network)
