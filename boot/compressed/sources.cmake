# Sources of the decompressor (besides head_32.S and the generated piggy.S).
# BOOT_COMPRESSED_HOST_SOURCES: the part host tests build; the rest touches the hardware, the
# generated payload or zlib's link-time hooks, and host tests link fakes in its place.
set(BOOT_COMPRESSED_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/acpi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmdline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpuflags.cpp
  ${CMAKE_CURRENT_LIST_DIR}/early_serial_console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/efi_stub.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/heap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kaslr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/string.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unpack.cpp
)
set(BOOT_COMPRESSED_SOURCES
  ${BOOT_COMPRESSED_HOST_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/cpu_hw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/halt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/libz_glue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/payload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/phys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_io.cpp
)
