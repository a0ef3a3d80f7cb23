# One full paint of the history view's charts: the line chart of a day of
# one-minute samples and the year's weekly bars.
kavelin_add_benchmark(HistoryViewBenchmark ${CMAKE_CURRENT_LIST_DIR}/HistoryViewBenchmark.cpp LIBS kavelin_modlib)
