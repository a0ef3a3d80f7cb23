# The history view's redraws per quota reading and its rebuild threads during
# a fast scroll.
kavelin_add_benchmark(HistoryRedrawBenchmark ${CMAKE_CURRENT_LIST_DIR}/HistoryRedrawBenchmark.cpp)
