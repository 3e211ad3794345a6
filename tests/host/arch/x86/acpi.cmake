# Host tests of the ACPI interrupt configuration over MADT fixtures built by the test itself.
# The 8259 flag the MADT sets brings in the PIC driver, whose architecture hooks the interrupt
# layer's fakes supply.
zantor_host_test(x86_acpi_madt ${CMAKE_CURRENT_LIST_DIR}/acpi_madt_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/kernel/irq/irq_fakes.cpp)
target_include_directories(host_x86_acpi_madt PRIVATE ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_BINARY_DIR}/include ${CMAKE_SOURCE_DIR}/tests/host/shim
  ${CMAKE_SOURCE_DIR}/tests/host/kernel/irq)

# The kernel build of these files calls nothing from the compiler's runtime library.
add_test(NAME build/x86_acpi_no_libcalls
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:zantor_kobjs>,|>"
    "-DMATCH=/kernel/acpi/[a-z_]+\\.cpp\\.o$"
    -P ${CMAKE_SOURCE_DIR}/tests/host/lib/check_libcalls.cmake)
set_tests_properties(build/x86_acpi_no_libcalls PROPERTIES LABELS build)
