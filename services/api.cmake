# The server client: JSON calls, uploads, the download, the endpoint catalog and the network
# session shared with the avatar loader and the call window.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)

add_library(nerio_api STATIC
    api.cpp api.h api_internal.h api_transfer.cpp
    endpoints.cpp endpoints.h
    network.cpp network.h
)
nerio_target_defaults(nerio_api)
target_link_libraries(nerio_api PUBLIC nerio_core nerio_clock Qt6::Network QCoro6::Core QCoro6::Network)
