# CPU identification, topology, cache information, feature dependencies, 64-bit atomics, delay
# loops, the decimal width and the early random number: kernel sources, all of which host tests
# also build (CPUID and MSR accesses go through asm/msr.h, which a host fake answers).
set(ZANTOR_X86_CPU_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/kernel/cpu/bugs_classify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/cpu/cacheinfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/cpu/cmdline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/cpu/common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/cpu/cpuid-deps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/cpu/cpuid_override.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/cpu/cr4.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/cpu/feature_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/cpu/intel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/cpu/match.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/cpu/topology.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/cpu/vendors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/atomic64_cx8.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/num_digits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/delay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/random_early.cpp
)
zantor_kernel_sources(${ZANTOR_X86_CPU_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/kernel/cpu/cpu_state.cpp)
zantor_host_sources(${ZANTOR_X86_CPU_SOURCES})
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/kernel/cpu/selftest_cpu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/selftests/cpu_cases.cpp)
zantor_bench_image_sources(${CMAKE_CURRENT_LIST_DIR}/lib/bench_atomic64.cpp)
