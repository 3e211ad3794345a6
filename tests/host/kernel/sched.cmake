# Host tests of the scheduler core: the class tables, wake-up rules, wake queues and the schedule
# core's blocking decisions on one CPU, with the stack switch and task release faked. The core's
# sources get a library of their own so that only this program links them.
set(ZANTOR_SCHEDCORE_HOST_SOURCES
  ${CMAKE_SOURCE_DIR}/kernel/sched/core.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/wake.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/classes.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/stop_task.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/fair.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/fair_math.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/fair_stubs.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/hrtick.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/idle.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/tables.cpp
)
add_library(zantor_schedcore_host STATIC ${ZANTOR_SCHEDCORE_HOST_SOURCES})
target_compile_options(zantor_schedcore_host PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:${ZANTOR_HOST_KERNEL_FLAGS} ${ZANTOR_CXX_ONLY}>)
add_dependencies(zantor_schedcore_host zantor_generated)
target_link_libraries(zantor_schedcore_host PUBLIC zantor_host_kernel zantor_host_shim)

zantor_host_test(sched_core
  ${CMAKE_CURRENT_LIST_DIR}/schedcore/sched_core_test.cpp)
target_link_libraries(host_sched_core PRIVATE zantor_schedcore_host)

# Real tools on the kernel image: the class tables' order and size, the scheduler text sections.
add_test(NAME build/sched_class_tables
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/schedcore/check_class_tables.sh $<TARGET_FILE:zantor>)
set_tests_properties(build/sched_class_tables PROPERTIES LABELS build)
