# Host tests of the 8259A driver over a fake pair of PICs and edge/level registers; the
# interrupt layer's fakes supply the architecture hooks its descriptors call.
zantor_host_test(x86_i8259 ${CMAKE_CURRENT_LIST_DIR}/i8259_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/kernel/irq/irq_fakes.cpp)
target_include_directories(host_x86_i8259 PRIVATE ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_BINARY_DIR}/include
  ${CMAKE_SOURCE_DIR}/tests/host/shim ${CMAKE_SOURCE_DIR}/tests/host/kernel/irq)
