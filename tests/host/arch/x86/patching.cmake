# Host tests of the instruction decoder and the code-patching core.
foreach(t insn_decode)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp)
    zantor_host_test(x86_${t} ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp)
    target_compile_definitions(host_x86_${t} PRIVATE ZANTOR_HOST=1 ZANTOR_HOST_TEST=1)
    target_include_directories(host_x86_${t} PRIVATE ${CMAKE_SOURCE_DIR}/include
      ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_SOURCE_DIR}/tests/host/shim)
  endif()
endforeach()
