# CPU hot-plug: the state machine and its table, state registration, the hot-plug threads, the
# CPU masks, cross-CPU calls, PIDs and task work.
zantor_kernel_sources(
  ${CMAKE_CURRENT_LIST_DIR}/cpu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpuhp_lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpuhp_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpuhp_states.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpuhp_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpuhp_smp_interim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smpboot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/task_work.cpp
)

# Start-up cases (test image only).
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/cpuhp_cases.cpp)

# Benchmarks (bench image only).
zantor_bench_image_sources(${CMAKE_CURRENT_LIST_DIR}/cpuhp_bench.cpp)
