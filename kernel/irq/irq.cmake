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
)
zantor_kernel_sources(${ZANTOR_IRQ_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/spurious_params.cpp
  # Until the x86 vector code supplies the descriptor hooks.
  ${CMAKE_CURRENT_LIST_DIR}/arch_interim.cpp
)
zantor_host_sources(${ZANTOR_IRQ_SOURCES})
