# Host tests of the generic interrupt layer (kernel/irq): the vector matrix, descriptors and
# flow handlers on a counting fake chip, requests, the unhandled-interrupt detector. The fakes
# are linked into each test so that their tick counter and hooks win over any other shim's.
function(zantor_irq_test name)
  zantor_host_test(${name} ${ARGN} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/irq/irq_fakes.cpp)
  target_include_directories(host_${name} PRIVATE ${CMAKE_SOURCE_DIR}/include
    ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_BINARY_DIR}/include
    ${CMAKE_SOURCE_DIR}/tests/host/shim ${CMAKE_SOURCE_DIR}/kernel/irq
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/irq)
endfunction()

zantor_irq_test(irq_matrix ${CMAKE_CURRENT_LIST_DIR}/irq/matrix_test.cpp)
zantor_irq_test(irq_desc ${CMAKE_CURRENT_LIST_DIR}/irq/irqdesc_test.cpp)
zantor_irq_test(irq_flow ${CMAKE_CURRENT_LIST_DIR}/irq/flow_test.cpp)
zantor_irq_test(irq_request ${CMAKE_CURRENT_LIST_DIR}/irq/request_test.cpp)
zantor_irq_test(irq_spurious ${CMAKE_CURRENT_LIST_DIR}/irq/spurious_test.cpp)
zantor_irq_test(irq_domain ${CMAKE_CURRENT_LIST_DIR}/irq/irqdomain_test.cpp)
zantor_irq_test(irq_proc ${CMAKE_CURRENT_LIST_DIR}/irq/proc_test.cpp)

# The kernel build of the interrupt layer calls nothing from the compiler's runtime library.
add_test(NAME build/irq_no_libcalls
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:zantor_kobjs>,|>"
    "-DMATCH=/kernel/irq/[a-z_]+\\.cpp\\.o$"
    -P ${CMAKE_SOURCE_DIR}/tests/host/lib/check_libcalls.cmake)
set_tests_properties(build/irq_no_libcalls PROPERTIES LABELS build)
