# Signal delivery and job control: the delivery loop, group stops, the parent's notices and the
# signal side of exit, with the x86 frames and sigreturn that the way back to user mode runs;
# the start-up cases in the test image.
zantor_kernel_sources(${CMAKE_CURRENT_LIST_DIR}/signal_deliver_jobs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signal_deliver.cpp
  ${CMAKE_SOURCE_DIR}/arch/x86/kernel/signal.cpp)
zantor_test_image_sources(${CMAKE_SOURCE_DIR}/arch/x86/kernel/signal_frame_cases.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signal_deliver_cases.cpp)
