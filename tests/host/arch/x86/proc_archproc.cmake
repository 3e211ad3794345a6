# Host tests of the x86 process context: TLS records and entries, and the arch_prctl options.
foreach(t tls prctl)
  zantor_host_test(x86_archproc_${t} ${CMAKE_CURRENT_LIST_DIR}/archproc/${t}_test.cpp)
  target_include_directories(host_x86_archproc_${t} PRIVATE ${CMAKE_SOURCE_DIR}/include
    ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_SOURCE_DIR}/tests/host/shim
    ${CMAKE_CURRENT_LIST_DIR})
endforeach()
