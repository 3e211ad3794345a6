# FPU state: ownership, kernel FPU sections, per-CPU set-up, the FXSAVE and FNSAVE forms; the
# start-up self-check in the test image.
zantor_kernel_sources(${CMAKE_CURRENT_LIST_DIR}/core.cpp ${CMAKE_CURRENT_LIST_DIR}/state.cpp)
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/fpu_selftest.cpp)
