# Layout of the built boot image: the fixed protocol and PE facts, and the window invariants.
zantor_host_test(boot_image ${CMAKE_CURRENT_LIST_DIR}/image_test.cpp)
target_compile_definitions(host_boot_image PRIVATE
  ZANTORBOOT_PATH="${CMAKE_BINARY_DIR}/zantorboot"
  BOOT_ELF_PATH="${CMAKE_BINARY_DIR}/boot/boot_image/boot.elf")
add_dependencies(host_boot_image boot_image)
target_link_libraries(host_boot_image PRIVATE /usr/lib/i386-linux-gnu/libz.a)
