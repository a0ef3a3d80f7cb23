# The telemetry receiver over loopback: keep-alive posts from eight
# connections, and one large chunked body sent in small and in large pieces.
add_executable(TelemetryReceiverBench ${CMAKE_CURRENT_LIST_DIR}/TelemetryReceiverBench.cpp)
target_link_libraries(TelemetryReceiverBench PRIVATE kavelin_modlib)
target_include_directories(TelemetryReceiverBench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
kavelin_warnings(TelemetryReceiverBench)
