# Host tests of CPU identification, topology, cache information, feature dependencies,
# 64-bit atomics and delay loops, over a fake of CPUID and the MSRs.
set(ZANTOR_X86_CPU_FAKE ${CMAKE_CURRENT_LIST_DIR}/cpu_fake.cpp)
zantor_host_shim_sources(${ZANTOR_X86_CPU_FAKE})
set_source_files_properties(${ZANTOR_X86_CPU_FAKE} DIRECTORY ${CMAKE_SOURCE_DIR}
  PROPERTIES COMPILE_DEFINITIONS ZANTOR_HOST=1
             INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}/include;${CMAKE_SOURCE_DIR}/arch/x86/include")

foreach(t cpu_identify cpuid_deps topology topology_fresh cacheinfo atomic64 delay random_early)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp)
    zantor_host_test(x86_${t} ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp)
    target_include_directories(host_x86_${t} PRIVATE ${CMAKE_SOURCE_DIR}/include
      ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_SOURCE_DIR}/arch/x86/kernel/cpu
      ${CMAKE_SOURCE_DIR}/tests/host/shim)
  endif()
endforeach()

# The kernel build of these objects calls nothing from the compiler's runtime library (64-bit
# division, bit counts, 64-bit atomics): the delay arithmetic and the cache sizes use 32 x 32
# multiplies and 32-bit division only.
add_test(NAME build/x86_cpu_no_libcalls
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:zantor_kobjs>,|>|$<JOIN:$<TARGET_OBJECTS:zantor_test_kobjs>,|>"
    "-DMATCH=/arch/x86/(kernel/cpu/[a-z0-9_-]+|lib/(atomic64_cx8|num_digits|delay|random_early))\\.cpp\\.o$"
    -P ${CMAKE_SOURCE_DIR}/tests/host/lib/check_libcalls.cmake)
set_tests_properties(build/x86_cpu_no_libcalls PROPERTIES LABELS build)
