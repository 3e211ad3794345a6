# Host tests of the instruction decoder and the code-patching core, over a fake descriptor
# table (insn_fake.cpp).
set(ZANTOR_X86_PATCHING_FAKE ${CMAKE_CURRENT_LIST_DIR}/insn_fake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/poke_fake.cpp)
zantor_host_shim_sources(${ZANTOR_X86_PATCHING_FAKE})
set_source_files_properties(${ZANTOR_X86_PATCHING_FAKE} DIRECTORY ${CMAKE_SOURCE_DIR}
  PROPERTIES COMPILE_DEFINITIONS ZANTOR_HOST=1
             INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}/include;${CMAKE_SOURCE_DIR}/arch/x86/include")

foreach(t insn_decode insn_eval alternative_patch alternative_lock poke_batch poke_static_call poke_text_patch)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp)
    zantor_host_test(x86_${t} ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp)
    target_include_directories(host_x86_${t} PRIVATE ${CMAKE_SOURCE_DIR}/include
      ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_SOURCE_DIR}/tests/host/shim)
  endif()
endforeach()
