# x86 interrupt entry, interrupt stacks, ISA set-up and the APIC drivers.
set(ZANTOR_X86_IRQ_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/kernel/irq_stacks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/mpparse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/mpparse_update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/apic/io_apic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/apic/io_apic_pins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/apic/apic_noop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/apic/apic_default.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/apic/ipi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/apic/probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/apic/apic_lvt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/apic/vector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/apic/io_apic_timer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/apic/io_apic_domain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/apic/io_apic_ids.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/apic/io_apic_debug.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/apic/vector_domain.cpp
)
zantor_kernel_sources(${ZANTOR_X86_IRQ_HOST_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/entry/entry_irq_32.S
  ${CMAKE_CURRENT_LIST_DIR}/kernel/irq.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/irq_32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/irqinit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/apic/apic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/apic/io_apic_native.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/mpparse_native.cpp
)
zantor_host_sources(${ZANTOR_X86_IRQ_HOST_SOURCES})

# Start-up cases (test image only): "boottest.run=irq".
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/kernel/selftests/irq_cases.cpp)

# Benchmarks (bench image only): irq_selfipi, irq_flow_edge.
zantor_bench_image_sources(${CMAKE_CURRENT_LIST_DIR}/kernel/selftests/irq_bench.cpp)
