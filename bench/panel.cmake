# The quota panel with the demo data: one full repaint, the update after a
# store change and after a clock tick; and, as a program of its own, the
# processor share of the shown panel left idle (default 300 s).
kavelin_add_benchmark(PanelBenchmark ${CMAKE_CURRENT_LIST_DIR}/PanelBenchmark.cpp LIBS kavelin_modlib)
add_executable(PanelIdleCpu ${CMAKE_CURRENT_LIST_DIR}/PanelIdleCpu.cpp)
target_link_libraries(PanelIdleCpu PRIVATE kavelin_modlib)
target_include_directories(PanelIdleCpu PRIVATE ${CMAKE_CURRENT_LIST_DIR})
kavelin_warnings(PanelIdleCpu)
