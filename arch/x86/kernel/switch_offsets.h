// Offsets into the task record that the register-level switch uses (checked against the
// record by static asserts in process_32.cpp).
#pragma once

#define TASK_STACK_CANARY 40
#define TASK_SAVED_SP 628
