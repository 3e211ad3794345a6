// Where the kernel's user-tier launcher places a flat test program, and the report page through
// which the program's lines reach the kernel log. Shared by the launcher and the programs.
#pragma once

constexpr unsigned int FLAT_IMAGE_BASE = 0x08048000;
constexpr unsigned int FLAT_STACK_TOP = 0xb0000000;
constexpr unsigned int FLAT_STACK_SIZE = 64 * 1024;
constexpr unsigned int FLAT_REPORT_BASE = 0x40000000;
constexpr unsigned int FLAT_REPORT_PAGES = 4;
constexpr unsigned int FLAT_VDSO_BASE = 0x50000000;
// Offset of the stand-in vDSO's SYSENTER entry (push ECX, EDX, EBP; EBP := ESP; sysenter).
constexpr unsigned int FLAT_VDSO_ENTRY = 0x570;

// The report area's head; the text follows it. A writer claims its bytes by adding their count
// to `used` atomically, then stores them: a reader takes a line once its '\n' is there.
struct flat_report {
	unsigned int used;
	unsigned int start;          // which start of the program: 0 plain, 1 with the vDSO page
	unsigned int vdso_base;      // 0 when no vDSO page is mapped
	unsigned int reserved[13];
};
static_assert(sizeof(struct flat_report) == 64);
constexpr unsigned int FLAT_REPORT_TEXT = FLAT_REPORT_PAGES * 4096 - sizeof(struct flat_report);
