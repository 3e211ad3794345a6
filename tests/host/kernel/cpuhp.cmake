# Host tests of CPU hot-plug and cross-CPU calls (the kernel's sources built into the test
# programs over fakes of the hot-plug thread, the interrupts and the scheduler), PIDs and task
# work.
set(ZANTOR_CPUHP_TEST_DIR ${CMAKE_CURRENT_LIST_DIR}/cpuhp)
zantor_host_test(cpuhp
  ${ZANTOR_CPUHP_TEST_DIR}/cpuhp_fakes.cpp
  ${ZANTOR_CPUHP_TEST_DIR}/cpuhp_test.cpp
  ${ZANTOR_CPUHP_TEST_DIR}/smp_test.cpp
  ${ZANTOR_CPUHP_TEST_DIR}/smpboot_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/cpu.cpp
  ${CMAKE_SOURCE_DIR}/kernel/cpuhp_states.cpp
  ${CMAKE_SOURCE_DIR}/kernel/smp.cpp
  ${CMAKE_SOURCE_DIR}/kernel/smpboot.cpp)
target_include_directories(host_cpuhp PRIVATE ${CMAKE_SOURCE_DIR}/kernel ${ZANTOR_CPUHP_TEST_DIR})

zantor_host_test(pid_task_work
  ${ZANTOR_CPUHP_TEST_DIR}/task_fakes.cpp
  ${ZANTOR_CPUHP_TEST_DIR}/pid_test.cpp
  ${ZANTOR_CPUHP_TEST_DIR}/task_work_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/pid.cpp
  ${CMAKE_SOURCE_DIR}/kernel/task_work.cpp)
target_include_directories(host_pid_task_work PRIVATE ${ZANTOR_CPUHP_TEST_DIR})
