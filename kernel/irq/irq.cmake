# The generic interrupt layer: the vector matrix, descriptors, flow handlers, requests, the
# unhandled-interrupt detector and interrupt domains.
set(ZANTOR_IRQ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/matrix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/irqdesc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dummychip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spurious.cpp
  ${CMAKE_CURRENT_LIST_DIR}/irqdomain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/irq_alloc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proc.cpp
)
zantor_kernel_sources(${ZANTOR_IRQ_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/spurious_params.cpp
  ${CMAKE_CURRENT_LIST_DIR}/irq_start.cpp
  ${CMAKE_CURRENT_LIST_DIR}/irq_thread.cpp
)
zantor_host_sources(${ZANTOR_IRQ_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/irq_thread_none.cpp)
