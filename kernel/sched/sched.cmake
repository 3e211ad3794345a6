# The scheduler core: preemption counter, run queues and the five class tables (stop, placeholder
# deadline and real-time, fair (fair.cmake), idle), schedule and wake-up, start-up; with them
# the x86 task switch and the minimal task creation core.
zantor_kernel_sources(
  ${CMAKE_CURRENT_LIST_DIR}/preempt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/classes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stop_task.cpp
  ${CMAKE_CURRENT_LIST_DIR}/idle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/diag.cpp
  ${CMAKE_SOURCE_DIR}/kernel/fork.cpp
  ${CMAKE_SOURCE_DIR}/arch/x86/kernel/switch_to.S
  ${CMAKE_SOURCE_DIR}/arch/x86/kernel/process_32.cpp
  ${CMAKE_SOURCE_DIR}/arch/x86/kernel/process_idle.cpp
)

# Start-up cases (test image only).
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/sched_cases.cpp)

# Benchmarks (bench image only).
zantor_bench_image_sources(${CMAKE_CURRENT_LIST_DIR}/bench_sched.cpp)
