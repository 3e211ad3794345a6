# Instruction decoder and code patching: kernel sources, which host tests also build.
set(ZANTOR_X86_PATCHING_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/lib/insn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/insn_tables.cpp
)
zantor_kernel_sources(${ZANTOR_X86_PATCHING_SOURCES})
zantor_host_sources(${ZANTOR_X86_PATCHING_SOURCES})
