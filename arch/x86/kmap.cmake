# Kernel page tables beyond the direct map: fixed mappings, TLB flushing, ioremap, cache modes,
# page directories, the CPU entry areas and the start-up mappings.
set(ZANTOR_X86_KMAP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/mm/boot_mapping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mm/cachemode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mm/cpu_entry_area.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mm/init_mm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mm/ioremap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mm/mem_policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mm/mmap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mm/pgd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mm/pgtable_32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mm/pte_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mm/ramdisk.cpp
  ${CMAKE_SOURCE_DIR}/mm/vmalloc_early.cpp
)
zantor_kernel_sources(${ZANTOR_X86_KMAP_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/mm/tlb.cpp)

# Start-up cases (test image only): "kmap-ioremap", "kmap-pgd-copy", "kmap-fixmap", "kmap-ramdisk".
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/mm/kmap_cases.cpp)

# Built for host tests too; the TLB primitives there come from the tests' stand-ins.
zantor_host_sources(${ZANTOR_X86_KMAP_SOURCES})
