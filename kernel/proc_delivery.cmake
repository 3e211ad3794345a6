# Signal delivery and job control: the delivery loop, group stops, the parent's notices and the
# signal side of exit, with the x86 frames and sigreturn that the way back to user mode runs;
# the start-up cases in the test image.
#
# These call into the exit and signal code and are called by it, so they join the image in the
# same build as kernel/exit.cpp and kernel/signal_send.cpp; the cases also need the signal calls
# and setsid. Those fragments are included after this one and may list their sources from
# deferred calls of their own, hence the check deferred twice, to the very end of the kernel
# directory.
# The job-control bookkeeping stands alone.
zantor_kernel_sources(${CMAKE_CURRENT_LIST_DIR}/signal_deliver_jobs.cpp)

function(zantor_delivery_sources_wire)
  get_property(ksrc GLOBAL PROPERTY ZANTOR_KERNEL_SOURCES)
  if(ksrc MATCHES "/kernel/exit\\.cpp" AND ksrc MATCHES "/kernel/signal_send\\.cpp")
    zantor_kernel_sources(${CMAKE_SOURCE_DIR}/kernel/signal_deliver.cpp
      ${CMAKE_SOURCE_DIR}/arch/x86/kernel/signal.cpp)
    zantor_test_image_sources(${CMAKE_SOURCE_DIR}/arch/x86/kernel/signal_frame_cases.cpp)
    if(ksrc MATCHES "/kernel/signal_syscalls\\.cpp" AND ksrc MATCHES "/kernel/sys_pgrp\\.cpp")
      zantor_test_image_sources(${CMAKE_SOURCE_DIR}/kernel/signal_deliver_cases.cpp)
    endif()
  endif()
endfunction()
function(zantor_delivery_sources_wire_last)
  cmake_language(DEFER CALL zantor_delivery_sources_wire)
endfunction()
cmake_language(DEFER CALL zantor_delivery_sources_wire_last)
