# Per-CPU areas: each possible CPU's copy of the per-CPU section and its %fs segment.
zantor_kernel_sources(kernel/setup_percpu.cpp)
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/kernel/percpu_selftest.cpp)
