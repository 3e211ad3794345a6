# Host tests of the exception-table fix-ups, the register dump and code bytes, and the unwinder
# on synthetic stacks.
set(ZANTOR_X86_TRAPS_SHIM ${CMAKE_CURRENT_LIST_DIR}/traps_shim.cpp)
zantor_host_shim_sources(${ZANTOR_X86_TRAPS_SHIM})
set_source_files_properties(${ZANTOR_X86_TRAPS_SHIM} DIRECTORY ${CMAKE_SOURCE_DIR}
  PROPERTIES COMPILE_DEFINITIONS ZANTOR_HOST=1
             INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}/include;${CMAKE_SOURCE_DIR}/arch/x86/include")

foreach(t extable_fixup traps_dump traps_oops unwind_frame)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp)
    zantor_host_test(x86_${t} ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp)
    target_include_directories(host_x86_${t} PRIVATE ${CMAKE_SOURCE_DIR}/include
      ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_SOURCE_DIR}/tests/host/shim
      ${CMAKE_SOURCE_DIR}/tests/host/kernel)
  endif()
endforeach()
