# Starts the built development server as a process for end-to-end tests.
if(TARGET nerio-devserver)
    add_library(nerio_test_dev_server STATIC
        ${CMAKE_CURRENT_LIST_DIR}/dev_server.cpp
        ${CMAKE_CURRENT_LIST_DIR}/dev_server.h)
    nerio_target_defaults(nerio_test_dev_server)
    target_include_directories(nerio_test_dev_server PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(nerio_test_dev_server PUBLIC Qt6::Core Qt6::Network)
    target_compile_definitions(nerio_test_dev_server PRIVATE
        NERIO_DEVSERVER_PATH="$<TARGET_FILE:nerio-devserver>")
    add_dependencies(nerio_test_dev_server nerio-devserver)
endif()
