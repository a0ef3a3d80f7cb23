# The recorder's observation and start-up costs over a month of usage history.
kavelin_add_benchmark(HistoryStorageBenchmark ${CMAKE_CURRENT_LIST_DIR}/HistoryStorageBenchmark.cpp)
