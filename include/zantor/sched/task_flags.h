// Flag words of the task record: the task flags (TF_) and the thread flags (THREAD_) that the
// scheduler, process creation and the dumps test.
#pragma once

// task_flags.
constexpr unsigned int TF_VCPU = 0x00000001;   // runs a guest virtual CPU
constexpr unsigned int TF_IDLE = 0x00000002;
constexpr unsigned int TF_EXITING = 0x00000004;
constexpr unsigned int TF_COREDUMP_SYNCED = 0x00000008;
constexpr unsigned int TF_IO_WORKER = 0x00000010;
constexpr unsigned int TF_WQ_WORKER = 0x00000020;
constexpr unsigned int TF_FORKED_NO_EXEC = 0x00000040;
constexpr unsigned int TF_SUPERPRIV = 0x00000100;
constexpr unsigned int TF_KILLED_BY_SIGNAL = 0x00000400;
constexpr unsigned int TF_NPROC_OVER = 0x00001000;
constexpr unsigned int TF_USER_WORKER = 0x00004000;
constexpr unsigned int TF_NO_FREEZE = 0x00008000;
constexpr unsigned int TF_KTHREAD = 0x00200000;
constexpr unsigned int TF_NO_SETAFFINITY = 0x04000000;
constexpr unsigned int TF_BLOCK_TS = 0x20000000;

// thread_flags (bit numbers and masks).
constexpr unsigned int THREAD_NOTIFY_RESUME = 0x01;
constexpr unsigned int THREAD_SIGNAL_PENDING = 0x02;
constexpr unsigned int THREAD_NOTIFY_SIGNAL = 0x04;
constexpr unsigned int THREAD_OOM_VICTIM = 0x08;
constexpr unsigned int THREAD_NEED_RESCHED = 0x10;
constexpr unsigned int THREAD_NEED_RESCHED_LAZY = 0x20;
constexpr unsigned int THREAD_POLLING = 0x40;
constexpr unsigned int THREAD_SSB_DISABLE = 1u << 16;
constexpr unsigned int THREAD_SPEC_IB = 1u << 17;
constexpr unsigned int THREAD_FPU_RELOAD = 1u << 19;
constexpr unsigned int THREAD_CPUID_FAULT = 1u << 20;
constexpr unsigned int THREAD_TSC_SIGSEGV = 1u << 21;
constexpr unsigned int THREAD_IO_BITMAP = 1u << 22;
constexpr unsigned int THREAD_SPEC_FORCE_UPDATE = 1u << 23;
constexpr unsigned int THREAD_BLOCKSTEP = 1u << 26;
constexpr unsigned int THREAD_NEED_RESCHED_BIT = 4;
constexpr unsigned int THREAD_NEED_RESCHED_LAZY_BIT = 5;
constexpr unsigned int THREAD_POLLING_BIT = 6;

// Masks over the task states of <zantor/sched/task_state.h>.
constexpr unsigned int EXIT_STATE_TRACE = 0x30;
constexpr unsigned int STATE_KILLABLE = 0x100 | 0x2;
// States whose sleep dequeues with QUEUE_SPECIAL (stopped, traced, parked, dead, frozen).
constexpr unsigned int STATE_SPECIAL_MASK = 0x80CC;
