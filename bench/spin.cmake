# The processor share of the quota panel while a brand icon turns, beside a
# bare translucent window drawing the same frames (default 3 rounds of 10 s
# per case).
add_executable(SpinCpu ${CMAKE_CURRENT_LIST_DIR}/SpinCpu.cpp)
target_link_libraries(SpinCpu PRIVATE kavelin_modlib)
target_include_directories(SpinCpu PRIVATE ${CMAKE_CURRENT_LIST_DIR})
kavelin_warnings(SpinCpu)
