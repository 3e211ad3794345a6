# Signals: records and queues, generation and sending, the signal system calls; the start-up
# cases of suite "proc" (signal-...).
set(ZANTOR_SIGNAL_PURE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/signal_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signal_checks.cpp
)
zantor_kernel_sources(${ZANTOR_SIGNAL_PURE_SOURCES})
zantor_host_sources(${ZANTOR_SIGNAL_PURE_SOURCES})
zantor_kernel_sources(
  ${CMAKE_CURRENT_LIST_DIR}/signal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signal_boot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signal_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signal_send.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signal_syscalls.cpp
)
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/signal_cases.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signal_group_cases.cpp)
