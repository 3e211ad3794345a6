# Host tests of the PC's hardware clocks over fake hardware: the TSC, the PIT measurements,
# the HPET with the firmware-table walk, the local APIC timer's calibration steps and the
# delay-loop calibration.
zantor_host_test(x86_time
  ${CMAKE_CURRENT_LIST_DIR}/tsc_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hpet_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/apic_timer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/calibrate_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hwclock_fakes.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/kernel/irq/irq_fakes.cpp)
# The time records header takes struct timezone from the C library in host test programs.
target_compile_options(host_x86_time PRIVATE -include sys/time.h)
target_include_directories(host_x86_time PRIVATE ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_BINARY_DIR}/include
  ${CMAKE_SOURCE_DIR}/tests/host/shim ${CMAKE_SOURCE_DIR}/kernel/time
  ${CMAKE_SOURCE_DIR}/arch/x86/kernel ${CMAKE_SOURCE_DIR}/init
  ${CMAKE_SOURCE_DIR}/tests/host/kernel/time ${CMAKE_SOURCE_DIR}/tests/host/kernel/irq)

# The kernel build of the clock drivers calls nothing from the compiler's runtime library.
add_test(NAME build/x86_time_no_libcalls
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:zantor_kobjs>,|>"
    "-DMATCH=/(arch/x86/kernel/(tsc[a-z_]*|i8253|hpet|time|acpi_tables_min|apic/apic_timer)|init/calibrate)\\.cpp\\.o$"
    -P ${CMAKE_SOURCE_DIR}/tests/host/lib/check_libcalls.cmake)
set_tests_properties(build/x86_time_no_libcalls PROPERTIES LABELS build)
