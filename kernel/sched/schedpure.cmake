# The scheduler's self-contained pieces: the scheduler clock, the load average, CPU isolation,
# the constant tables and the task-group tree walk. Host tests build them into their own
# library (tests/host/kernel/schedpure.cmake), since they stand in for neighbours' services.
set(ZANTOR_SCHEDPURE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loadavg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/isolation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/group_walk.cpp
)
zantor_kernel_sources(${ZANTOR_SCHEDPURE_SOURCES})
