# The PC's hardware clocks: TSC, PIT, HPET with the minimal firmware-table lookup, the local
# APIC timer, the timer start-up, and the delay-loop calibration; in the kernel and in the host
# library their tests link.
set(ZANTOR_X86_TIME_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/kernel/tsc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/tsc_msr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/tsc_calibrate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/i8253.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/apic/apic_timer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/hpet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/acpi_tables_min.cpp
  ${CMAKE_SOURCE_DIR}/init/calibrate.cpp
)
zantor_kernel_sources(${ZANTOR_X86_TIME_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/kernel/time.cpp
)
zantor_host_sources(${ZANTOR_X86_TIME_SOURCES})
