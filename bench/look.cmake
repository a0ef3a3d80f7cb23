# One paint of a brand icon and of the control bar, and the processor time a
# spinning icon costs per second of wall time (a still or hidden one: none).
kavelin_add_benchmark(LookBenchmark ${CMAKE_CURRENT_LIST_DIR}/LookBenchmark.cpp LIBS kavelin_modlib)
