// Bit operations on arrays of 32-bit words (bit i is bit i % 32 of word i / 32), bit scans
// and population counts. The atomic forms use locked instructions; the __ forms do not.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

constexpr unsigned int BITS_PER_LONG = 32;
constexpr unsigned int BITS_PER_LONG_LONG = 64;
#ifndef BITS_PER_BYTE
#define BITS_PER_BYTE 8
#endif

#ifndef BIT
#define BIT(nr)             (1UL << (nr))
#endif
#ifndef BIT_ULL
#define BIT_ULL(nr)         (1ULL << (nr))
#endif
#define BIT_MASK(nr)        (1UL << ((nr) % BITS_PER_LONG))
#define BIT_WORD(nr)        ((nr) / BITS_PER_LONG)
#define BITS_TO_LONGS(nr)   (((nr) + BITS_PER_LONG - 1) / BITS_PER_LONG)
#define BITS_TO_U64(nr)     (((nr) + 63) / 64)
#define BITS_TO_BYTES(nr)   (((nr) + BITS_PER_BYTE - 1) / BITS_PER_BYTE)
#ifndef GENMASK
#define GENMASK(h, l)       (((~0UL) << (l)) & (~0UL >> (BITS_PER_LONG - 1 - (h))))
#endif
#ifndef GENMASK_ULL
#define GENMASK_ULL(h, l)   (((~0ULL) << (l)) & (~0ULL >> (63 - (h))))
#endif

static __always_inline void set_bit(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_or(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_SEQ_CST);
}
static __always_inline void clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_and(&addr[BIT_WORD(nr)], ~BIT_MASK(nr), __ATOMIC_SEQ_CST);
}
static __always_inline void clear_bit_unlock(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_and(&addr[BIT_WORD(nr)], ~BIT_MASK(nr), __ATOMIC_RELEASE);
}
static __always_inline void change_bit(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_xor(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_SEQ_CST);
}
static __always_inline bool test_and_set_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_or(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr);
}
static __always_inline bool test_and_set_bit_lock(unsigned long nr, volatile unsigned long *addr)
{
	return test_and_set_bit(nr, addr);
}
static __always_inline bool test_and_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_and(&addr[BIT_WORD(nr)], ~BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr);
}
static __always_inline bool test_and_change_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_xor(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr);
}

static __always_inline void __set_bit(unsigned long nr, volatile unsigned long *addr)
{
	addr[BIT_WORD(nr)] = addr[BIT_WORD(nr)] | BIT_MASK(nr);
}
static __always_inline void __clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	addr[BIT_WORD(nr)] = addr[BIT_WORD(nr)] & ~BIT_MASK(nr);
}
static __always_inline void __change_bit(unsigned long nr, volatile unsigned long *addr)
{
	addr[BIT_WORD(nr)] = addr[BIT_WORD(nr)] ^ BIT_MASK(nr);
}
static __always_inline bool __test_and_set_bit(unsigned long nr, volatile unsigned long *addr)
{
	unsigned long old = addr[BIT_WORD(nr)];
	addr[BIT_WORD(nr)] = old | BIT_MASK(nr);
	return old & BIT_MASK(nr);
}
static __always_inline bool __test_and_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	unsigned long old = addr[BIT_WORD(nr)];
	addr[BIT_WORD(nr)] = old & ~BIT_MASK(nr);
	return old & BIT_MASK(nr);
}
static __always_inline bool test_bit(unsigned long nr, const volatile unsigned long *addr)
{
	return (addr[BIT_WORD(nr)] >> (nr % BITS_PER_LONG)) & 1;
}

// Index of the lowest / highest set bit; undefined for 0 (callers check first).
static __always_inline unsigned long __ffs(unsigned long word) { return __builtin_ctzl(word); }
static __always_inline unsigned long __fls(unsigned long word) { return 31 - __builtin_clzl(word); }
static __always_inline unsigned long ffz(unsigned long word) { return __ffs(~word); }
// 1-based positions, 0 for no bit. (Host test programs take ffs from the C library.)
#ifndef ZANTOR_HOST_TEST
static __always_inline int ffs(int x) { return x ? (int)__builtin_ctz((unsigned)x) + 1 : 0; }
#endif
static __always_inline int fls(unsigned int x) { return x ? 32 - __builtin_clz(x) : 0; }
static __always_inline int fls64(u64 x)
{
	u32 hi = (u32)(x >> 32);
	return hi ? fls(hi) + 32 : fls((u32)x);
}
// Undefined for 0. (__builtin_ctzll would be a library call with these flags.)
static __always_inline unsigned long __ffs64(u64 word)
{
	u32 lo = (u32)word;
	return lo ? __ffs(lo) : __ffs((u32)(word >> 32)) + 32;
}
static __always_inline unsigned int fls_long(unsigned long l) { return fls(l); }

// Software population count: the CPU has no population-count instruction.
unsigned int __sw_hweight32(unsigned int w);
static __always_inline unsigned int __sw_hweight8(unsigned int w) { return __sw_hweight32(w & 0xff); }
static __always_inline unsigned int __sw_hweight16(unsigned int w) { return __sw_hweight32(w & 0xffff); }
static __always_inline unsigned long __sw_hweight64(u64 w)
{
	return __sw_hweight32((u32)w) + __sw_hweight32((u32)(w >> 32));
}
#define hweight8(w)     __sw_hweight8(w)
#define hweight16(w)    __sw_hweight16(w)
#define hweight32(w)    __sw_hweight32(w)
#define hweight64(w)    __sw_hweight64(w)
#define hweight_long(w) __sw_hweight32(w)

static __always_inline u32 rol32(u32 word, unsigned int shift) { return (word << (shift & 31)) | (word >> ((-shift) & 31)); }
static __always_inline u32 ror32(u32 word, unsigned int shift) { return (word >> (shift & 31)) | (word << ((-shift) & 31)); }
