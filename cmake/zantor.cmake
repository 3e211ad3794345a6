# Compiler flags and the helpers through which each directory adds its sources.
#
# Directories never create the kernel targets themselves: they append their sources to global
# lists with the functions below, and zantor_finalize() (called last by the top-level file)
# builds the images and the host-test library from those lists.

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE ZANTOR_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)

# Code generation shared by the kernel and by kernel sources built for host tests.
set(ZANTOR_CODEGEN_FLAGS
  -m32 -march=pentium-m
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit
  -fno-pic -fno-pie -fno-omit-frame-pointer
  -mno-sse -mno-mmx -mno-80387
  -fno-strict-aliasing -fno-delete-null-pointer-checks -fwrapv -fno-jump-tables
  -mpreferred-stack-boundary=2 -fno-asynchronous-unwind-tables -fno-stack-protector
  -fno-common -fcf-protection=none)

# Only our own headers and the compiler's freestanding ones.
set(ZANTOR_INCLUDE_FLAGS -nostdinc -isystem ${ZANTOR_GCC_INCLUDE}
  -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}/arch/x86/include -I${CMAKE_BINARY_DIR}/include)

set(ZANTOR_WARN_FLAGS -Wall -Wextra -Werror=implicit-fallthrough -Wno-missing-field-initializers)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -m32 -print-libgcc-file-name
                OUTPUT_VARIABLE ZANTOR_LIBGCC32 OUTPUT_STRIP_TRAILING_WHITESPACE)

set(ZANTOR_CXX_ONLY -std=gnu++20 -fno-exceptions -fno-rtti)

# The kernel image: the register calling convention on top.
set(ZANTOR_KERNEL_FLAGS ${ZANTOR_CODEGEN_FLAGS} -mregparm=3 ${ZANTOR_INCLUDE_FLAGS} ${ZANTOR_WARN_FLAGS} -O2 -g)
set(ZANTOR_KERNEL_ASM_FLAGS -m32 -D__ASSEMBLY__ ${ZANTOR_INCLUDE_FLAGS} -g)

# Kernel sources inside a host test process: same code generation except -mregparm=3, which would
# also change every call into the test framework and the C library.
set(ZANTOR_HOST_KERNEL_FLAGS ${ZANTOR_CODEGEN_FLAGS} ${ZANTOR_INCLUDE_FLAGS}
  -I${CMAKE_SOURCE_DIR}/tests/host/shim ${ZANTOR_WARN_FLAGS} -O2 -g -DZANTOR_HOST=1)

function(_zantor_append prop)
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY ${prop} ${abs})
  endforeach()
endfunction()

# Sources of the kernel image (release and test builds).
function(zantor_kernel_sources)
  _zantor_append(ZANTOR_KERNEL_SOURCES ${ARGN})
endfunction()

# Sources linked only into the test image (start-up self-checks); never into the release image.
function(zantor_test_image_sources)
  _zantor_append(ZANTOR_TEST_IMAGE_SOURCES ${ARGN})
endfunction()

# Sources linked only into the bench image (kernel-side benchmarks).
function(zantor_bench_image_sources)
  _zantor_append(ZANTOR_BENCH_IMAGE_SOURCES ${ARGN})
endfunction()

# Kernel sources that host tests compile (library, parsers, on-disk formats).
function(zantor_host_sources)
  _zantor_append(ZANTOR_HOST_SOURCES ${ARGN})
endfunction()

# Host-only helpers of the tests (fakes of the kernel's neighbours). Plain host C++ with the C
# library at hand; never part of an image.
function(zantor_host_shim_sources)
  _zantor_append(ZANTOR_HOST_SHIM_SOURCES ${ARGN})
endfunction()

# A GoogleTest executable registered with CTest as host/<name>. The test sources are ordinary
# host C++; they link the host-built kernel sources and the shim.
function(zantor_host_test name)
  add_executable(host_${name} ${ARGN})
  target_compile_options(host_${name} PRIVATE -m32 -std=gnu++20 -O1 -g -Wall -Wextra
    -Wno-missing-field-initializers -fno-pie)
  # Test programs see the kernel's headers (after the C library's own for asm/ names) and know
  # that they are host test programs (ZANTOR_HOST_TEST: C-library names come from the C library).
  target_include_directories(host_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/host
    ${CMAKE_SOURCE_DIR}/tests/host/shim ${CMAKE_SOURCE_DIR}/include ${CMAKE_BINARY_DIR}/include)
  target_compile_options(host_${name} PRIVATE -idirafter ${CMAKE_SOURCE_DIR}/arch/x86/include)
  target_compile_definitions(host_${name} PRIVATE ZANTOR_HOST=1 ZANTOR_HOST_TEST=1)
  target_link_options(host_${name} PRIVATE -m32 -no-pie)
  target_link_libraries(host_${name} PRIVATE zantor_host_kernel GTest::gtest_main pthread)
  add_test(NAME host/${name} COMMAND host_${name})
  set_tests_properties(host/${name} PROPERTIES LABELS host TIMEOUT 300)
endfunction()

function(_zantor_kernel_objects target)
  add_library(${target} OBJECT ${ARGN})
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${ZANTOR_KERNEL_FLAGS} ${ZANTOR_CXX_ONLY}>
    $<$<COMPILE_LANGUAGE:ASM>:${ZANTOR_KERNEL_ASM_FLAGS}>)
endfunction()

function(_zantor_link_kernel target outdir)
  add_executable(${target} ${ARGN})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME zantor RUNTIME_OUTPUT_DIRECTORY ${outdir}
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/arch/x86/kernel/zantor.lds)
  target_link_options(${target} PRIVATE -m32 -nostdlib -static -no-pie
    -Wl,-T,${CMAKE_SOURCE_DIR}/arch/x86/kernel/zantor.lds -Wl,--emit-relocs
    -Wl,--build-id=sha1 -Wl,--no-warn-rwx-segments -Wl,-z,noexecstack)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
  # The exception table is sorted once here, not at every boot.
  add_dependencies(${target} sortextable)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:sortextable> $<TARGET_FILE:${target}> VERBATIM)
endfunction()

function(zantor_finalize)
  get_property(ksrc GLOBAL PROPERTY ZANTOR_KERNEL_SOURCES)
  get_property(tsrc GLOBAL PROPERTY ZANTOR_TEST_IMAGE_SOURCES)
  get_property(hsrc GLOBAL PROPERTY ZANTOR_HOST_SOURCES)

  _zantor_kernel_objects(zantor_kobjs ${ksrc})
  add_dependencies(zantor_kobjs zantor_generated)
  _zantor_link_kernel(zantor ${CMAKE_BINARY_DIR} $<TARGET_OBJECTS:zantor_kobjs>)

  if(tsrc)
    _zantor_kernel_objects(zantor_test_kobjs ${tsrc})
    add_dependencies(zantor_test_kobjs zantor_generated)
    set(test_objs $<TARGET_OBJECTS:zantor_test_kobjs>)
    add_test(NAME build/release-image-has-no-test-code
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-release-image $<TARGET_FILE:zantor> ${test_objs}
      COMMAND_EXPAND_LISTS)
    set_tests_properties(build/release-image-has-no-test-code PROPERTIES LABELS build)
  endif()
  _zantor_link_kernel(zantor_test ${CMAKE_BINARY_DIR}/test $<TARGET_OBJECTS:zantor_kobjs> ${test_objs})

  get_property(bsrc GLOBAL PROPERTY ZANTOR_BENCH_IMAGE_SOURCES)
  _zantor_kernel_objects(zantor_bench_kobjs ${bsrc})
  add_dependencies(zantor_bench_kobjs zantor_generated)
  _zantor_link_kernel(zantor_bench ${CMAKE_BINARY_DIR}/bench $<TARGET_OBJECTS:zantor_kobjs>
    $<TARGET_OBJECTS:zantor_bench_kobjs>)

  zantor_boot_image(boot_image zantor ${CMAKE_BINARY_DIR})
  zantor_boot_image(boot_image_bench zantor_bench ${CMAKE_BINARY_DIR}/bench)
  zantor_boot_image(boot_image_test zantor_test ${CMAKE_BINARY_DIR}/test)

  get_property(shsrc GLOBAL PROPERTY ZANTOR_HOST_SHIM_SOURCES)
  add_library(zantor_host_kernel STATIC ${hsrc} ${CMAKE_SOURCE_DIR}/tests/host/shim/empty.cpp)
  target_compile_options(zantor_host_kernel PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${ZANTOR_HOST_KERNEL_FLAGS} ${ZANTOR_CXX_ONLY}>)
  add_dependencies(zantor_host_kernel zantor_generated)
  add_library(zantor_host_shim STATIC ${shsrc} ${CMAKE_SOURCE_DIR}/tests/host/shim/empty.cpp)
  target_compile_options(zantor_host_shim PRIVATE -m32 -std=gnu++20 -O1 -g -Wall -Wextra -fno-pie)
  target_include_directories(zantor_host_shim PRIVATE ${CMAKE_SOURCE_DIR}/tests/host ${CMAKE_SOURCE_DIR}/tests/host/shim)
  # Kernel headers after the C library's own: asm/ names must not shadow the system's.
  target_compile_options(zantor_host_shim PRIVATE -idirafter ${CMAKE_SOURCE_DIR}/arch/x86/include)
  # The two archives call into each other.
  target_link_libraries(zantor_host_kernel PUBLIC zantor_host_shim)
  target_link_libraries(zantor_host_shim PUBLIC zantor_host_kernel)
  set_target_properties(zantor_host_kernel zantor_host_shim PROPERTIES LINK_INTERFACE_MULTIPLICITY 3)
endfunction()
