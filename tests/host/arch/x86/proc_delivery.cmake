# Host tests of signal delivery's x86 half: frame layouts, frame placement, restart rules and the
# x87 environment conversion of the FPU area.
zantor_host_sources(${CMAKE_SOURCE_DIR}/arch/x86/kernel/signal_place.cpp
  ${CMAKE_SOURCE_DIR}/arch/x86/kernel/fpu/signal_env.cpp)
zantor_host_test(x86_proc_delivery
  ${CMAKE_CURRENT_LIST_DIR}/proc_delivery/sigframe_layout_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proc_delivery/sigframe_place_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proc_delivery/signal_restart_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proc_delivery/fpu_signal_env_test.cpp)
target_include_directories(host_x86_proc_delivery PRIVATE ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_SOURCE_DIR}/arch/x86/kernel/fpu
  ${CMAKE_SOURCE_DIR}/tests/host/shim)
