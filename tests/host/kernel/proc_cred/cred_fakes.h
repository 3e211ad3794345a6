// The fake tasks of the credential tests (cred_fakes.cpp).
#pragma once

struct task_struct;

constexpr int CRED_TEST_SELF_PID = 1;
constexpr int CRED_TEST_OTHER_PID = 2;
extern struct task_struct cred_test_task;
extern struct task_struct cred_test_other;
