# Sleeping primitives of the scheduler: wait queues, simple wait queues and completions, bit and
# variable waits. The timed sleeps they use are in kernel/time/sleep_timeout.cpp.
zantor_kernel_sources(
  ${CMAKE_CURRENT_LIST_DIR}/wait.cpp
  ${CMAKE_CURRENT_LIST_DIR}/swait.cpp
  ${CMAKE_CURRENT_LIST_DIR}/completion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wait_bit.cpp
)

# Start-up cases (test image only).
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/wait_cases.cpp)
