# Kernel threads: kthreadd and the thread life cycle, kernel-thread workers; start-up cases.
zantor_kernel_sources(
  ${CMAKE_CURRENT_LIST_DIR}/kthread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kthread_worker.cpp
)
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/kthread_cases.cpp)
zantor_bench_image_sources(${CMAKE_CURRENT_LIST_DIR}/kthread_bench.cpp)
