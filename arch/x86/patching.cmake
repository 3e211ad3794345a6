# Instruction decoder and code patching: kernel sources, which host tests also build; the
# descriptor access of operand evaluation reads live CPU tables, so host tests supply their own.
set(ZANTOR_X86_PATCHING_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/lib/insn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/insn_eval.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/insn_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/alternative.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/alternative_smp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/text_poke_batch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/static_call.cpp
  ${CMAKE_SOURCE_DIR}/kernel/text_patch.cpp
)
zantor_kernel_sources(${ZANTOR_X86_PATCHING_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/lib/insn_desc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/text_poke_early.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/text_poke.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/alternative_boot.cpp)
zantor_host_sources(${ZANTOR_X86_PATCHING_SOURCES})
# Start-up cases of the test image ("boottest.run=x86-patching").
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/kernel/alternative_selftest.cpp)
