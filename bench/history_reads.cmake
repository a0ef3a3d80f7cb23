# Every history read (range reads, chart reads at each scale) before and
# after the streaming readers, beside a plain read of the same files; two
# years of one-minute history, written on the first run, stay in the build
# folder for the next.
kavelin_add_benchmark(HistoryReadsBenchmark ${CMAKE_CURRENT_LIST_DIR}/HistoryReadsBenchmark.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/HistoryReferenceReader.cpp)
target_compile_definitions(HistoryReadsBenchmark PRIVATE KAVELIN_BENCH_DATA_DIR="${CMAKE_BINARY_DIR}/bench-data")
