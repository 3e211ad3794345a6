# Host tests of signals: the information record's layouts and user copies, class masks and the
# dequeue order, set operations, and the argument rules of the signal calls.
zantor_host_test(proc_signal
  ${CMAKE_CURRENT_LIST_DIR}/proc_signal/siginfo_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proc_signal/sigset_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proc_signal/signal_checks_test.cpp
)
