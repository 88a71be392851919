# The server client against a scripted HTTPS server over real TLS. Each program listens on
# its own loopback address at port 443 so they can run in parallel.
nerio_add_test(NAME test_api_request SOURCES test_api_request.cpp
    LIBS nerio_api nerio_test_tls LABELS network)
nerio_add_test(NAME test_api_transfer SOURCES test_api_transfer.cpp
    LIBS nerio_api nerio_test_tls LABELS network)
nerio_add_test(NAME test_api_network SOURCES test_api_network.cpp
    LIBS nerio_api nerio_test_tls nerio_devcert LABELS network)
nerio_add_test(NAME test_api_endpoints SOURCES test_api_endpoints.cpp LIBS nerio_api)
