# System calls: the generated wrappers, call table and dispatch switch, and the not-built stubs.
# The table and the switch are also built for host tests, which link them against wrappers of
# their own (tests/host/arch/x86/proc_syscall.cmake).
set(ZANTOR_X86_SYSCALL_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/entry/syscall_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry/syscall_dispatch.cpp
)
zantor_kernel_sources(${ZANTOR_X86_SYSCALL_HOST_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/entry/syscall_wrappers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry/syscall_ni.cpp
)
zantor_host_sources(${ZANTOR_X86_SYSCALL_HOST_SOURCES})
