// Selection of diagnostic reports (tasks, memory, timers, trace buffer, CPU backtraces, blocked
// tasks) by a mask that its user keeps, and the text form of that mask.
#pragma once

#include <zantor/types.h>

constexpr unsigned long SYS_INFO_TASKS = 0x01;
constexpr unsigned long SYS_INFO_MEM = 0x02;
constexpr unsigned long SYS_INFO_TIMERS = 0x04;
constexpr unsigned long SYS_INFO_LOCKS = 0x08;
constexpr unsigned long SYS_INFO_FTRACE = 0x10;
constexpr unsigned long SYS_INFO_ALL_CPU_BT = 0x40;
constexpr unsigned long SYS_INFO_BLOCKED_TASKS = 0x80;

// The longest text form, terminator included.
constexpr size_t SYS_INFO_TEXT_MAX = 51;

// The mask of a comma-separated list of names; unknown names are ignored, an empty item ends
// the list.
unsigned long sys_info_parse_names(const char *text);
// The names whose bits are set, in table order, joined by ","; returns the length stored.
size_t sys_info_names_format(unsigned long mask, char *buf, size_t size);
// Prints the selected reports.
void sys_info_dump(unsigned long mask);
