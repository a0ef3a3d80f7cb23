# Start-up cost of the executable: `kavelin --probe` against the fake Codex,
# beside a minimal program that only reads standard input, in one run.
# It lives with the other helper programs, out of the benchmarks that ./dev
# bench runs: started from a terminal it would wait for its input.
add_executable(kavelin_minimal_reader ${CMAKE_CURRENT_LIST_DIR}/ReadStandardInput.cpp)
set_target_properties(kavelin_minimal_reader PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/programs)
kavelin_warnings(kavelin_minimal_reader)

kavelin_add_benchmark(StartupBench ${CMAKE_CURRENT_LIST_DIR}/StartupBench.cpp)
target_compile_definitions(StartupBench PRIVATE KAVELIN_BENCH_MINIMAL_READER="$<TARGET_FILE:kavelin_minimal_reader>")
add_dependencies(StartupBench kavelin kavelin_minimal_reader)
