# Signal delivery's x86 half: frame placement and restart rules, the FPU area of the frames and
# the largest frame's size; the start-up cases in the test image.
zantor_kernel_sources(${CMAKE_CURRENT_LIST_DIR}/kernel/signal_place.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/signal_size.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/fpu/signal_env.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/fpu/signal.cpp)
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/kernel/signal_cases.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/user_page_cases.cpp)
