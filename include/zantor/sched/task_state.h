// Task state words: the bits of a task's state and exit state, and the letter task dumps
// print for them.
#pragma once

#include <zantor/types.h>

constexpr u32 STATE_RUNNING = 0;
constexpr u32 STATE_INTERRUPTIBLE = 0x1;
constexpr u32 STATE_UNINTERRUPTIBLE = 0x2;
constexpr u32 STATE_STOPPED = 0x4;
constexpr u32 STATE_TRACED = 0x8;
constexpr u32 EXIT_STATE_DEAD = 0x10;    // exit state
constexpr u32 EXIT_STATE_ZOMBIE = 0x20;  // exit state
constexpr u32 STATE_PARKED = 0x40;
constexpr u32 STATE_DEAD = 0x80;
constexpr u32 STATE_WAKEKILL = 0x100;
constexpr u32 STATE_WAKING = 0x200;
constexpr u32 STATE_NOLOAD = 0x400;
constexpr u32 STATE_NEW = 0x800;
constexpr u32 STATE_RTLOCK_WAIT = 0x1000;
constexpr u32 STATE_FROZEN = 0x8000;
// The states an ordinary wake-up ends.
constexpr u32 STATE_NORMAL = STATE_INTERRUPTIBLE | STATE_UNINTERRUPTIBLE;
// An uninterruptible sleep that does not count as load: shown as idle.
constexpr u32 STATE_IDLE = STATE_UNINTERRUPTIBLE | STATE_NOLOAD;

// One of "RSDTtXZPI": the highest reportable bit of state or exit state; an idle-type sleep is
// I, a real-time-lock wait or a frozen task D.
char task_state_letter(u32 state, u32 exit_state);
