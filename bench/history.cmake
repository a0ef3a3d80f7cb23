# Range reads of one month of usage history beside a plain read of the same
# bytes, and the recorder's observation and start-up costs.
kavelin_add_benchmark(HistoryStorageBenchmark ${CMAKE_CURRENT_LIST_DIR}/HistoryStorageBenchmark.cpp)
