# Every history read (range reads, chart reads at each scale) before and
# after the streaming readers, beside a plain read of the same files.
kavelin_add_benchmark(HistoryReadsBenchmark ${CMAKE_CURRENT_LIST_DIR}/HistoryReadsBenchmark.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/HistoryReferenceReader.cpp)
