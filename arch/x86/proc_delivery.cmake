# Signal delivery's x86 half: frame placement and restart rules, the frames and sigreturn, and
# the FPU area of the frames.
zantor_kernel_sources(${CMAKE_CURRENT_LIST_DIR}/kernel/signal_place.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/fpu/signal_env.cpp)
