# Workqueues: the rules (shared with the host tests), the core, and the start-up cases.
set(ZANTOR_WQ_RULES ${CMAKE_CURRENT_LIST_DIR}/workqueue_rules.cpp)
zantor_kernel_sources(${ZANTOR_WQ_RULES}
  ${CMAKE_CURRENT_LIST_DIR}/workqueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workqueue_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workqueue_flush.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workqueue_create.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workqueue_params.cpp
)
zantor_host_sources(${ZANTOR_WQ_RULES})
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/workqueue_cases.cpp)
zantor_bench_image_sources(${CMAKE_CURRENT_LIST_DIR}/workqueue_bench.cpp)
