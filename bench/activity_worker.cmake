# The activity worker's first and later reads over 20 running Codex threads
# and 20 running Claude Code sessions.
kavelin_add_benchmark(ActivityWorkerBench ${CMAKE_CURRENT_LIST_DIR}/ActivityWorkerBench.cpp)
