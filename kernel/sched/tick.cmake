# The scheduler tick and its high-resolution form, CPU-time accounting, and the per-tick entry
# of the timer code that drives them.
zantor_kernel_sources(
  ${CMAKE_CURRENT_LIST_DIR}/core_tick.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hrtick.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cputime.cpp
  ${CMAKE_SOURCE_DIR}/kernel/time/tick_process_times.cpp
)

# Start-up cases (test image only).
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/tick_cases.cpp)
