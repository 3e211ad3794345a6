# Sleepable RCU, the reader/writer switch and deferred freeing after a grace period.
zantor_kernel_sources(
  ${CMAKE_CURRENT_LIST_DIR}/sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/srcutree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kvfree_rcu.cpp
)
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/srcu_cases.cpp)
zantor_bench_image_sources(${CMAKE_CURRENT_LIST_DIR}/kvfree_bench.cpp)
