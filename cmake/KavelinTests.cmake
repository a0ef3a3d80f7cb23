find_package(GTest REQUIRED)

# kavelin_add_test(NAME source... [GUI] [LIBS lib...] [LABELS label...])
# One executable and one CTest entry per test file, with a main that makes a
# QCoreApplication (a QApplication with GUI, which also links kavelin_modlib).
# LIBS adds more (kavelin_modlib for network or the session bus).
function(kavelin_add_test name)
    cmake_parse_arguments(ARG "GUI" "" "LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS}
        ${CMAKE_SOURCE_DIR}/tests/support/TestSupport.cpp
        ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE kavelin_core ${ARG_LIBS} GTest::gtest GTest::gmock)
    if(ARG_GUI)
        target_link_libraries(${name} PRIVATE kavelin_modlib)
        target_compile_definitions(${name} PRIVATE KAVELIN_TEST_GUI)
    endif()
    target_compile_definitions(${name} PRIVATE
        KAVELIN_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        KAVELIN_TEST_FAKES_DIR="${CMAKE_SOURCE_DIR}/tests/fakes"
        KAVELIN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
        KAVELIN_TEST_BINARY="$<TARGET_FILE:kavelin>")
    add_dependencies(${name} kavelin)
    kavelin_warnings(${name})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        LABELS "${ARG_LABELS}"
        TIMEOUT 300)
endfunction()
