find_package(GTest REQUIRED)

# Built once and shared by every test: the temporary home, the runner of the
# built binary and the paths of the fakes and fixtures.
add_library(kavelin_test_support STATIC ${CMAKE_SOURCE_DIR}/tests/support/TestSupport.cpp)
target_include_directories(kavelin_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(kavelin_test_support PUBLIC kavelin_core GTest::gtest GTest::gmock)
target_compile_definitions(kavelin_test_support PUBLIC
    KAVELIN_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KAVELIN_TEST_FAKES_DIR="${CMAKE_SOURCE_DIR}/tests/fakes"
    KAVELIN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    KAVELIN_TEST_BINARY="$<TARGET_FILE:kavelin>"
    KAVELIN_TEST_CLI_MODULE="$<TARGET_FILE:kavelin_cli>"
    KAVELIN_TEST_APP_MODULE="$<TARGET_FILE:kavelin_app>")
kavelin_warnings(kavelin_test_support)

# The tests' main, compiled once for the plain tests and once for the widget
# tests rather than once in every test.
add_library(kavelin_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
target_link_libraries(kavelin_test_main PUBLIC kavelin_test_support kavelin_core)
kavelin_warnings(kavelin_test_main)
add_library(kavelin_test_main_gui STATIC ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
target_link_libraries(kavelin_test_main_gui PUBLIC kavelin_test_support kavelin_core kavelin_modlib)
target_compile_definitions(kavelin_test_main_gui PUBLIC KAVELIN_TEST_GUI)
kavelin_warnings(kavelin_test_main_gui)

# kavelin_add_test(NAME source... [GUI] [SANITIZE] [MOC] [LIBS lib...] [LABELS label...])
# One executable and one CTest entry per test file, with a main that makes a
# QCoreApplication (a QApplication with GUI, which also links kavelin_modlib).
# LIBS adds more (kavelin_modlib for network or the session bus). MOC runs moc
# over a test that declares Qt classes of its own.
#
# A sanitized build (KAVELIN_SANITIZE) makes only the tests marked SANITIZE,
# under the target kavelin_sanitized_tests: building every test twice would not
# fit CI's time. They are the tests of code that parses outside input, handles
# raw buffers, descriptors and child processes, or hands work between threads;
# none of them runs the built `kavelin`.
if(KAVELIN_SANITIZE)
    add_custom_target(kavelin_sanitized_tests)
endif()

function(kavelin_add_test name)
    cmake_parse_arguments(ARG "GUI;SANITIZE;MOC" "" "LIBS;LABELS" ${ARGN})
    if(KAVELIN_SANITIZE AND NOT ARG_SANITIZE)
        return()
    endif()
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    if(ARG_GUI)
        target_link_libraries(${name} PRIVATE kavelin_test_main_gui)
    else()
        target_link_libraries(${name} PRIVATE kavelin_test_main)
    endif()
    if(ARG_MOC)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
    endif()
    target_link_libraries(${name} PRIVATE kavelin_test_support kavelin_core ${ARG_LIBS})
    if(KAVELIN_SANITIZE)
        add_dependencies(kavelin_sanitized_tests ${name})
    else()
        add_dependencies(${name} kavelin kavelin_cli kavelin_app)
    endif()
    kavelin_warnings(${name})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        LABELS "${ARG_LABELS}"
        TIMEOUT 300)
endfunction()
