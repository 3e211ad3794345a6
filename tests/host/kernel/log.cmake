# Host tests of the kernel log (ring, store, consoles) and of irq_work items.
function(zantor_log_test name)
  zantor_host_test(${name} ${ARGN})
  target_include_directories(host_${name} PRIVATE ${CMAKE_SOURCE_DIR}/include
    ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_SOURCE_DIR}/tests/host/shim
    ${CMAKE_SOURCE_DIR}/kernel/printk ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/printk)
endfunction()

zantor_log_test(log_ring ${CMAKE_CURRENT_LIST_DIR}/printk/ringbuffer_test.cpp)
zantor_log_test(log_printk ${CMAKE_CURRENT_LIST_DIR}/printk/printk_test.cpp)
zantor_log_test(log_consoles ${CMAKE_CURRENT_LIST_DIR}/printk/console_test.cpp)
zantor_log_test(irq_work ${CMAKE_CURRENT_LIST_DIR}/printk/irq_work_test.cpp)
