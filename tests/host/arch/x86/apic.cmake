# Host tests of the firmware interrupt configuration: the MP-table reader over a fake low memory,
# with I/O APIC registration over fake registers.
zantor_host_test(x86_mpparse ${CMAKE_CURRENT_LIST_DIR}/mpparse_test.cpp)
target_include_directories(host_x86_mpparse PRIVATE ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_SOURCE_DIR}/tests/host/shim)

# The APIC driver record and IPIs over a fake register page.
zantor_host_test(x86_apic_ipi ${CMAKE_CURRENT_LIST_DIR}/apic_ipi_test.cpp)
target_include_directories(host_x86_apic_ipi PRIVATE ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_SOURCE_DIR}/tests/host/shim)

# I/O APIC registration, entries, pins and source defaults over fake registers.
zantor_host_test(x86_ioapic ${CMAKE_CURRENT_LIST_DIR}/ioapic_test.cpp)
target_include_directories(host_x86_ioapic PRIVATE ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_SOURCE_DIR}/tests/host/shim)

# Vector assignment over the vector matrix.
zantor_host_test(x86_vector ${CMAKE_CURRENT_LIST_DIR}/vector_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/kernel/irq/irq_fakes.cpp)
target_include_directories(host_x86_vector PRIVATE ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_SOURCE_DIR}/tests/host/shim
  ${CMAKE_SOURCE_DIR}/tests/host/kernel/irq)

# The vector and I/O APIC interrupt domains over the generic domain core, fake I/O APIC and
# local APIC registers and a fake PIC.
zantor_host_test(x86_ioapic_domain ${CMAKE_CURRENT_LIST_DIR}/ioapic_domain_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/kernel/irq/irq_fakes.cpp)
target_include_directories(host_x86_ioapic_domain PRIVATE ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_BINARY_DIR}/include ${CMAKE_SOURCE_DIR}/tests/host/shim
  ${CMAKE_SOURCE_DIR}/kernel/irq ${CMAKE_SOURCE_DIR}/tests/host/kernel/irq)
