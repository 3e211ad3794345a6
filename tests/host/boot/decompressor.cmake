# Host tests of the decompressor: its sources built -m32 with the boot image's flags (minus
# position independence and hidden visibility) against fakes of the hardware accessors, and the
# same zlib archive the boot image links.
include(${CMAKE_SOURCE_DIR}/boot/compressed/sources.cmake)

add_library(boot_decompressor_host STATIC ${BOOT_COMPRESSED_HOST_SOURCES})
target_compile_options(boot_decompressor_host PRIVATE -m32 -march=i686 -ffreestanding
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit -fno-pie
  -mno-sse -mno-mmx -mno-80387 -fno-strict-aliasing -fno-delete-null-pointer-checks -fwrapv
  -mpreferred-stack-boundary=2 -fno-asynchronous-unwind-tables -fno-stack-protector
  -fcf-protection=none -fno-omit-frame-pointer -Os -g -std=gnu++20 -DZANTOR_HOST=1
  ${ZANTOR_INCLUDE_FLAGS} -I${CMAKE_SOURCE_DIR}/boot/compressed ${ZANTOR_WARN_FLAGS}
  -include ${CMAKE_CURRENT_LIST_DIR}/decompressor_host_names.h)
add_dependencies(boot_decompressor_host zantor_generated)

foreach(name unpack console cmdline acpi support)
  add_executable(host_decompressor_${name}
    ${CMAKE_CURRENT_LIST_DIR}/decompressor_${name}.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decompressor_fakes.cpp)
  target_compile_options(host_decompressor_${name} PRIVATE -m32 -std=gnu++20 -O1 -g
    -Wall -Wextra -Wno-missing-field-initializers -fno-pie)
  target_include_directories(host_decompressor_${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_SOURCE_DIR}/boot/compressed ${CMAKE_SOURCE_DIR}/include
    ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_BINARY_DIR}/include)
  target_link_options(host_decompressor_${name} PRIVATE -m32 -no-pie)
  target_link_libraries(host_decompressor_${name} PRIVATE boot_decompressor_host
    /usr/lib/i386-linux-gnu/libz.a GTest::gtest_main pthread)
  add_dependencies(host_decompressor_${name} zantor_generated)
  add_test(NAME host/decompressor_${name} COMMAND host_decompressor_${name})
  set_tests_properties(host/decompressor_${name} PROPERTIES LABELS host TIMEOUT 300)
endforeach()
