# The x86 string routines, user-memory access and machine restart. All but the checked copies
# are also built for host tests (the string routines in their own namespace there, beside the
# portable ones; the checked copies come from the host shim's fake user memory).
set(ZANTOR_X86_UACCESS_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/lib/string_32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/getuser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/putuser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/usercopy_32.cpp
)
zantor_kernel_sources(${ZANTOR_X86_UACCESS_HOST_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/lib/usercopy.cpp
)
zantor_host_sources(${ZANTOR_X86_UACCESS_HOST_SOURCES})
