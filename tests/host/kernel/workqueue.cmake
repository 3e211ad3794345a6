# Host tests of the workqueue rules: data word layouts, disable count, flush colours, limits,
# node shares and the surplus-idle rule.
zantor_host_test(workqueue
  ${CMAKE_CURRENT_LIST_DIR}/workqueue/workqueue_words_test.cpp)
target_include_directories(host_workqueue PRIVATE ${CMAKE_SOURCE_DIR}/tests/host/shim)

# The scheduler core calls the workqueue's hooks for worker tasks.
if(TARGET host_sched_core)
  target_sources(host_sched_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/workqueue/kworker_hook_fakes.cpp)
endif()
