// Descriptor-table selectors of the kernel's GDT.
#pragma once

#define GDT_ENTRIES           32

#define BOOT_CS               0x10   // flat code used before the kernel GDT is live
#define BOOT_DS               0x18
#define KERNEL_CS             0x60
#define KERNEL_DS             0x68
#define USER_CS               0x73
#define USER_DS               0x7B
#define KERNEL_PERCPU         0xD8

#define PAGE_OFFSET_ASM       0xC0000000
