# The local activity probes: the rollout tail reader's cost per appended
# kibibyte on a small and a huge file, and a whole `kavelin --activity-probe`
# over a busy home beside `kavelin --exit-log`.
kavelin_add_benchmark(ActivityProbeBench ${CMAKE_CURRENT_LIST_DIR}/ActivityProbeBench.cpp)
add_dependencies(ActivityProbeBench kavelin kavelin_cli)
