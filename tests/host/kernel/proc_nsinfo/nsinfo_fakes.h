// The neighbours of the information calls in the host tests: one current task, one UTS
// namespace, and a switch for the capability answer.
#pragma once

struct task_struct;
struct uts_namespace;

extern struct task_struct nsinfo_test_task;
extern struct uts_namespace nsinfo_test_uts;
extern bool nsinfo_test_capable;
