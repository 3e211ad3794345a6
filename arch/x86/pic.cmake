# The legacy 8259A PIC driver, in the kernel and in the host library its tests link.
set(ZANTOR_X86_PIC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernel/i8259.cpp)
zantor_kernel_sources(${ZANTOR_X86_PIC_SOURCES})
zantor_host_sources(${ZANTOR_X86_PIC_SOURCES})
