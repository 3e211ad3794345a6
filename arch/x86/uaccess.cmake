# The x86 string routines, user-memory access and machine restart. The string routines are also
# built for host tests (in their own namespace there, beside the portable ones).
set(ZANTOR_X86_UACCESS_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/lib/string_32.cpp
)
zantor_kernel_sources(${ZANTOR_X86_UACCESS_HOST_SOURCES})
zantor_host_sources(${ZANTOR_X86_UACCESS_HOST_SOURCES})
