# Kernel-side benchmarks of the library, linked only into the bench image.
zantor_bench_image_sources(${CMAKE_CURRENT_LIST_DIR}/bench_text.cpp)
zantor_bench_image_sources(${CMAKE_CURRENT_LIST_DIR}/bench_containers.cpp)
