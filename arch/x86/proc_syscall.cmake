# System calls: the generated wrappers, call table and dispatch switch, the not-built stubs, and
# context tracking. The table and the switch are also built for host tests, which link them
# against wrappers of their own (tests/host/arch/x86/proc_syscall.cmake).
set(ZANTOR_X86_SYSCALL_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/entry/syscall_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry/syscall_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry/context_tracking.cpp
)
zantor_kernel_sources(${ZANTOR_X86_SYSCALL_HOST_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/entry/syscall_wrappers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry/syscall_ni.cpp
)
zantor_host_sources(${ZANTOR_X86_SYSCALL_HOST_SOURCES})

# The C halves of the system-call entries (entry_32.S and common.cpp are listed in entry.cmake)
# and the preemption thunks.
zantor_kernel_sources(${CMAKE_CURRENT_LIST_DIR}/entry/syscall_32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry/thunk_32.S)

# Start-up case (test image): "boottest.run=proc/syscall-entry".
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/entry/selftests/syscall_cases.cpp)
