# Host tests of the generic interrupt layer (kernel/irq): the vector matrix, descriptors and
# flow handlers on a fake chip, requests, the unhandled-interrupt detector.
set(ZANTOR_IRQ_SHIM ${CMAKE_CURRENT_LIST_DIR}/irq/irq_fakes.cpp)
zantor_host_shim_sources(${ZANTOR_IRQ_SHIM})
set_source_files_properties(${ZANTOR_IRQ_SHIM} DIRECTORY ${CMAKE_SOURCE_DIR}
  PROPERTIES COMPILE_DEFINITIONS ZANTOR_HOST=1
             INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}/include;${CMAKE_SOURCE_DIR}/arch/x86/include;${CMAKE_BINARY_DIR}/include;${CMAKE_SOURCE_DIR}/tests/host/shim")

function(zantor_irq_test name)
  zantor_host_test(${name} ${ARGN})
  target_compile_definitions(host_${name} PRIVATE ZANTOR_HOST=1 ZANTOR_HOST_TEST=1)
  target_include_directories(host_${name} PRIVATE ${CMAKE_SOURCE_DIR}/include
    ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_BINARY_DIR}/include
    ${CMAKE_SOURCE_DIR}/tests/host/shim ${CMAKE_SOURCE_DIR}/kernel/irq
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/irq)
endfunction()

zantor_irq_test(irq_matrix ${CMAKE_CURRENT_LIST_DIR}/irq/matrix_test.cpp)
