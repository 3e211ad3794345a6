# The x86 string routines, user-memory access and machine restart. All but the checked copies
# and the native machine operations are also built for host tests (the string routines in their
# own namespace, beside the portable ones; the checked copies come from the shim's fake user
# memory; the reset-method chain runs on fake hardware).
set(ZANTOR_X86_UACCESS_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/lib/string_32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/getuser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/putuser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/usercopy_32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/reboot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/reboot_quirks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/reboot_crash.cpp
)
zantor_kernel_sources(${ZANTOR_X86_UACCESS_HOST_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/lib/usercopy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/reboot_native.cpp
  ${CMAKE_CURRENT_LIST_DIR}/realmode/restart.S
)
zantor_host_sources(${ZANTOR_X86_UACCESS_HOST_SOURCES})

# Start-up cases (test image only): "x86-uaccess", "x86-reboot-bios", "x86-reboot-triple".
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/lib/usercopy_cases.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/reboot_cases.cpp)

# The string and user-copy benchmarks (bench image only).
zantor_bench_image_sources(${CMAKE_CURRENT_LIST_DIR}/lib/bench_string.cpp)
