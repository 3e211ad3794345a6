// Small helpers every file uses: type-checked min/max/clamp, container_of, alignment and
// rounding, integer limits, and the voluntary yield point.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

constexpr u8  U8_MAX  = 0xff;
constexpr s8  S8_MAX  = 0x7f;
constexpr s8  S8_MIN  = -S8_MAX - 1;
constexpr u16 U16_MAX = 0xffff;
constexpr s16 S16_MAX = 0x7fff;
constexpr s16 S16_MIN = -S16_MAX - 1;
constexpr u32 U32_MAX = 0xffffffffu;
constexpr s32 S32_MAX = 0x7fffffff;
constexpr s32 S32_MIN = -S32_MAX - 1;
constexpr u64 U64_MAX = 0xffffffffffffffffull;
constexpr s64 S64_MAX = 0x7fffffffffffffffll;
constexpr s64 S64_MIN = -S64_MAX - 1;

#ifndef INT_MAX
#define INT_MAX   __INT_MAX__
#define INT_MIN   (-INT_MAX - 1)
#define UINT_MAX  (INT_MAX * 2U + 1U)
#define LONG_MAX  __LONG_MAX__
#define LONG_MIN  (-LONG_MAX - 1L)
#define ULONG_MAX (LONG_MAX * 2UL + 1UL)
#define LLONG_MAX __LONG_LONG_MAX__
#define LLONG_MIN (-LLONG_MAX - 1LL)
#define ULLONG_MAX (LLONG_MAX * 2ULL + 1ULL)
#endif
#define SIZE_MAX_BYTES ((size_t)-1)

// Both operands must have the same type, as with the comparisons they replace; min_t/max_t
// convert both to the named type first.
template <typename T>
constexpr T min(T a, T b)
{
	return a < b ? a : b;
}

template <typename T>
constexpr T max(T a, T b)
{
	return a > b ? a : b;
}

template <typename T>
constexpr T min3(T a, T b, T c)
{
	return min(min(a, b), c);
}

template <typename T>
constexpr T max3(T a, T b, T c)
{
	return max(max(a, b), c);
}

template <typename T>
constexpr T clamp(T val, T lo, T hi)
{
	return val < lo ? lo : (val > hi ? hi : val);
}

#define min_t(type, a, b) min<type>((type)(a), (type)(b))
#define max_t(type, a, b) max<type>((type)(a), (type)(b))
#define clamp_t(type, val, lo, hi) clamp<type>((type)(val), (type)(lo), (type)(hi))

template <typename T>
constexpr void swap(T &a, T &b)
{
	T tmp = a;
	a = b;
	b = tmp;
}

#define container_of(ptr, type, member) \
	((type *)((char *)(ptr) - __builtin_offsetof(type, member)))

// Power-of-two alignment.
#define ALIGN(x, a)         (((x) + ((a) - 1)) & ~((__typeof__(x))(a) - 1))
#define ALIGN_DOWN(x, a)    ((x) & ~((__typeof__(x))(a) - 1))
#define IS_ALIGNED(x, a)    (((x) & ((__typeof__(x))(a) - 1)) == 0)
#define PTR_ALIGN(p, a)     ((__typeof__(p))ALIGN((uintptr_t)(p), (a)))
#define round_up(x, y)      ALIGN(x, y)
#define round_down(x, y)    ALIGN_DOWN(x, y)
#define is_power_of_2(n)    ((n) != 0 && (((n) & ((n) - 1)) == 0))

// 32-bit division only: a 64-bit dividend needs the helpers of div64.h.
#define DIV_ROUND_UP(n, d)  (((n) + (d) - 1) / (d))

#define upper_32_bits(n)    ((u32)(((u64)(n)) >> 32))
#define lower_32_bits(n)    ((u32)((n) & 0xffffffffu))

#define check_add_overflow(a, b, d) __builtin_add_overflow(a, b, d)
#define check_sub_overflow(a, b, d) __builtin_sub_overflow(a, b, d)
#define check_mul_overflow(a, b, d) __builtin_mul_overflow(a, b, d)

// The voluntary yield point of long loops: under the models that do not preempt (none,
// voluntary) it switches when a reschedule is due and returns 1; under the others it does nothing.
// Host tests have no scheduler behind it.
#ifdef ZANTOR_HOST
static inline int cond_resched(void)
{
	return 0;
}
#else
int cond_resched(void);
#endif

// Marks code that may sleep; checked once the scheduler can tell.
static inline void might_sleep(void)
{
}
