# Host tests of the x86 string routines, user-memory access and machine restart.
foreach(t string_x86)
  zantor_host_test(x86_${t} ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp)
  target_compile_definitions(host_x86_${t} PRIVATE ZANTOR_HOST=1)
  target_include_directories(host_x86_${t} PRIVATE ${CMAKE_SOURCE_DIR}/include
    ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_SOURCE_DIR}/tests/host/shim)
endforeach()
