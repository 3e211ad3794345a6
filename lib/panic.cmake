# Warnings, the bug table, taint, panic and the oops brackets; the stack-dump banner.
set(ZANTOR_PANIC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bug.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dump_stack.cpp
  ${CMAKE_SOURCE_DIR}/kernel/oops_progress.cpp
  ${CMAKE_SOURCE_DIR}/kernel/panic.cpp
  ${CMAKE_SOURCE_DIR}/kernel/taint.cpp
  ${CMAKE_SOURCE_DIR}/kernel/warn.cpp
)
zantor_kernel_sources(${ZANTOR_PANIC_SOURCES})
zantor_host_sources(${ZANTOR_PANIC_SOURCES})
# Start-up test cases of warnings and fatal bugs (test image only).
zantor_test_image_sources(${CMAKE_SOURCE_DIR}/kernel/boottest/panic_cases.cpp)
