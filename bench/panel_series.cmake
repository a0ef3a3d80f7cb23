# The history panel's series rebuild and chart content over the records one
# query brings back, per scale.
kavelin_add_benchmark(PanelSeriesBenchmark ${CMAKE_CURRENT_LIST_DIR}/PanelSeriesBenchmark.cpp)
