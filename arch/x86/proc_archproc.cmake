# x86 process context: TLS descriptors and the process controls (both also built for host
# tests). The task switch, new-task frames and exec helpers (process_32.cpp) are built with the
# scheduler (kernel/sched/sched.cmake).
set(ZANTOR_X86_ARCHPROC_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/kernel/tls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/process_prctl.cpp
)
zantor_kernel_sources(${ZANTOR_X86_ARCHPROC_HOST_SOURCES})
zantor_host_sources(${ZANTOR_X86_ARCHPROC_HOST_SOURCES})

# Start-up cases (test image only): "boottest.run=proc-arch".
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/kernel/process_cases.cpp)
