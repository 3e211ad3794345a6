# ACPI interrupt configuration: boot options, MADT entries, GSI registration, global lock.
set(ZANTOR_X86_ACPI_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/kernel/acpi/boot_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/acpi/boot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/acpi/madt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/acpi/gsi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/acpi/global_lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/acpi/root_pointer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/acpi/cpu_hotplug.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/acpi/ioapic_hotplug.cpp
)
zantor_kernel_sources(${ZANTOR_X86_ACPI_HOST_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/kernel/acpi/native.cpp
)
zantor_host_sources(${ZANTOR_X86_ACPI_HOST_SOURCES})
