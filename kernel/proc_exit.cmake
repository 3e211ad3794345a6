# Process exit and waiting for children; the start-up cases of exit and wait.
zantor_kernel_sources(
  ${CMAKE_CURRENT_LIST_DIR}/exit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exit_release.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wait.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wait_status.cpp
)
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/exit_cases.cpp)
zantor_host_sources(${CMAKE_CURRENT_LIST_DIR}/wait_status.cpp)
