# Shared settings for every target of our own.
function(nerio_target_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(NERIO_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    target_compile_definitions(${target} PRIVATE
        QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
        QT_NO_URL_CAST_FROM_STRING QT_USE_QSTRINGBUILDER)
    # In a build with BUILD_SHARED_LIBS our libraries are installed together in a private
    # folder (see the top-level list file), where each finds the others beside itself.
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
        set_property(GLOBAL APPEND PROPERTY NERIO_SHARED_LIBRARIES ${target})
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    endif()
endfunction()

# nerio_add_test(NAME name SOURCES files... LIBS targets... [LABELS labels...] [ENVIRONMENT VAR=value...])
# Builds one Qt Test program and registers it with CTest, running offscreen. Its main's call of
# QTest::qExec goes to nerio::test::runTests (tests/support/test_main.h), which keeps the
# offscreen platform's repeated notices out of the log.
function(nerio_add_test)
    cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    nerio_target_defaults(${ARG_NAME})
    target_link_options(${ARG_NAME} PRIVATE "LINKER:--wrap=_ZN5QTest5qExecEP7QObjectiPPc")
    target_link_libraries(${ARG_NAME} PRIVATE Qt6::Test nerio_test_main ${ARG_LIBS})
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
    set_tests_properties(${ARG_NAME} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1;${ARG_ENVIRONMENT}"
        TIMEOUT 300)
    if(ARG_LABELS)
        set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
endfunction()
