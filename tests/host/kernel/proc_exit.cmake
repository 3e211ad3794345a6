# Host rows of the wait calls' argument checks and the exit-status encoding.
zantor_host_test(proc_exit
  ${CMAKE_CURRENT_LIST_DIR}/proc_exit/wait_status_test.cpp)
