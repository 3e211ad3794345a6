// Port I/O and the linear mapping of low physical memory.
#pragma once

#include <zantor/types.h>

static inline void outb(u8 value, u16 port) { __asm__ __volatile__("outb %0, %1" :: "a"(value), "Nd"(port)); }
static inline void outw(u16 value, u16 port) { __asm__ __volatile__("outw %0, %1" :: "a"(value), "Nd"(port)); }
static inline void outl(u32 value, u16 port) { __asm__ __volatile__("outl %0, %1" :: "a"(value), "Nd"(port)); }
static inline u8 inb(u16 port) { u8 v; __asm__ __volatile__("inb %1, %0" : "=a"(v) : "Nd"(port)); return v; }
static inline u16 inw(u16 port) { u16 v; __asm__ __volatile__("inw %1, %0" : "=a"(v) : "Nd"(port)); return v; }
static inline u32 inl(u16 port) { u32 v; __asm__ __volatile__("inl %1, %0" : "=a"(v) : "Nd"(port)); return v; }

constexpr u32 PAGE_OFFSET = 0xC0000000;

// Every physical page the kernel owns is reached through the permanent linear mapping.
static inline void *phys_to_virt(phys_addr_t pa) { return (void *)(uintptr_t)(pa + PAGE_OFFSET); }
static inline phys_addr_t virt_to_phys(const void *va) { return (phys_addr_t)((uintptr_t)va - PAGE_OFFSET); }
