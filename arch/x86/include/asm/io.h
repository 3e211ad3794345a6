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

// Mappings of device memory and firmware ranges into the kernel's virtual areas. Each returns
// the address of the first byte (the page offset kept) or null.
void *ioremap(phys_addr_t addr, unsigned long size);                 // uncached-minus
void *ioremap_uc(phys_addr_t addr, unsigned long size);              // uncached
void *ioremap_wc(phys_addr_t addr, unsigned long size);              // write-combining
void *ioremap_wt(phys_addr_t addr, unsigned long size);              // write-through
void *ioremap_cache(phys_addr_t addr, unsigned long size);           // write-back
void *ioremap_encrypted(phys_addr_t addr, unsigned long size);       // write-back
void *ioremap_prot(phys_addr_t addr, unsigned long size, u32 prot);  // the mode prot encodes
void iounmap(volatile void *addr);
// Changes the attributes of kernel pages already mapped (mode: a page_cache_mode); 0 or -errno.
[[nodiscard]] int ioremap_change_attr(unsigned long vaddr, unsigned long size, unsigned int mode);
// /dev/mem access: maps the page holding phys write-back and returns the byte's address.
void *devmem_map_ptr(phys_addr_t phys);
void devmem_unmap_ptr(phys_addr_t phys, void *addr);
// Write-combining protections for mapping [base, base + size) a page at a time; 0 or -errno.
[[nodiscard]] int iomap_create_wc(phys_addr_t base, unsigned long size, u32 *prot);
void iomap_free(phys_addr_t base, unsigned long size);

static inline u32 readl(const volatile void *addr) { return *(const volatile u32 *)addr; }
static inline void writel(u32 value, volatile void *addr) { *(volatile u32 *)addr = value; }
