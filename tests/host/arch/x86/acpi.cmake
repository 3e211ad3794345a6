# Host tests of the ACPI interrupt configuration over MADT fixtures built by the test itself.
zantor_host_test(x86_acpi_madt ${CMAKE_CURRENT_LIST_DIR}/acpi_madt_test.cpp)
target_include_directories(host_x86_acpi_madt PRIVATE ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_SOURCE_DIR}/tests/host/shim)
