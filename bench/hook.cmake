# The cost of one Claude Code hook event: `sh -c 'kavelin --claude-activity-hook
# < event.json'` beside `sh -c 'base < event.json'`, interleaved in one run.
# The helper programs live in a folder of their own: they read standard input.
add_executable(kavelin_stdin_string ${CMAKE_CURRENT_LIST_DIR}/ReadStandardInputIntoString.cpp)
set_target_properties(kavelin_stdin_string PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/programs)
add_library(kavelin_bench_noflush MODULE ${CMAKE_CURRENT_LIST_DIR}/NoFlush.cpp)
set_target_properties(kavelin_bench_noflush PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/programs)
kavelin_warnings(kavelin_stdin_string)
kavelin_warnings(kavelin_bench_noflush)

add_executable(HookBench ${CMAKE_CURRENT_LIST_DIR}/HookBench.cpp)
target_link_libraries(HookBench PRIVATE kavelin_base)
target_compile_definitions(HookBench PRIVATE
    KAVELIN_BENCH_BINARY="$<TARGET_FILE:kavelin>"
    KAVELIN_BENCH_STDIN_STRING="$<TARGET_FILE:kavelin_stdin_string>"
    KAVELIN_BENCH_NO_FLUSH="$<TARGET_FILE:kavelin_bench_noflush>")
add_dependencies(HookBench kavelin kavelin_stdin_string kavelin_bench_noflush)
kavelin_warnings(HookBench)
