# Boots of processes, signals, credentials and namespaces: one fragment per area.
foreach(area syscall cred signal delivery archproc fork exit nsinfo usertier)
  include(${CMAKE_CURRENT_LIST_DIR}/proc_${area}.cmake OPTIONAL)
endforeach()
