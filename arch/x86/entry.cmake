# Exception entry, the IDT and trap handlers, exception-table fix-ups, the oops report, the
# register dump and the unwinder. The report, the dump, the unwinder and the fix-ups are also
# built for host tests (tests/host/arch/x86/traps.cmake supplies their neighbours).
set(ZANTOR_X86_TRAPS_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/mm/extable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/dumpstack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/process_regs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/unwind_frame.cpp
)
zantor_kernel_sources(${ZANTOR_X86_TRAPS_HOST_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/entry/entry_32.S
  ${CMAKE_CURRENT_LIST_DIR}/entry/common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/traps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/idt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/doublefault.cpp
)
zantor_host_sources(${ZANTOR_X86_TRAPS_HOST_SOURCES})

# Start-up cases (test image only): "boottest.run=x86", "x86-oops", "x86-double-fault",
# "x86-gp-hint".
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/kernel/selftests/traps_cases.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/selftests/traps_gp_case.cpp)

# The bare-trap baseline (bench image only).
zantor_bench_image_sources(${CMAKE_CURRENT_LIST_DIR}/kernel/selftests/traps_bench.cpp)
