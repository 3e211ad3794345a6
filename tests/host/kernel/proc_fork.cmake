# Host tests of process creation: clone3's argument reading over fake user memory, the flag
# rules of clone3 and of the creation core, the thread limit and its control.
zantor_host_test(proc_fork_args ${CMAKE_CURRENT_LIST_DIR}/proc_fork/clone_args_test.cpp)
