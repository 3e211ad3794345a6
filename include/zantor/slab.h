// The general-purpose allocator: the kmalloc family, its allocation-flag words, and the string
// and memory duplication helpers built on it.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>
#include <zantor/uaccess.h>

typedef unsigned int gfp_t;

constexpr gfp_t __GFP_ZERO            = 0x100;    // zero the memory
constexpr gfp_t __GFP_DIRECT_RECLAIM  = 0x400;    // the caller may sleep and reclaim
constexpr gfp_t __GFP_KSWAPD_RECLAIM  = 0x800;    // wake background reclaim
constexpr gfp_t __GFP_NOWARN          = 0x2000;   // no warning on failure
constexpr gfp_t __GFP_ACCOUNT         = 0x400000; // charge the memory control group

constexpr gfp_t GFP_ATOMIC            = 0x820;
constexpr gfp_t GFP_ATOMIC_MASK       = 0xce0;    // the bits that tell an atomic request
constexpr gfp_t GFP_NOWAIT            = 0x2800;
constexpr gfp_t GFP_KERNEL            = 0xcc0;
constexpr gfp_t GFP_KERNEL_ACCOUNT    = 0x400cc0;

static inline bool gfpflags_allow_blocking(gfp_t flags)
{
	return (flags & __GFP_DIRECT_RECLAIM) != 0;
}

// Start-up of the object caches: the boot caches and the kmalloc size classes once pages can
// be allocated, and the late half (the flush workqueue) at the late memory step.
void slab_allocator_init(void);
void slab_allocator_init_late(void);

// The pointer a zero-byte request gets; frees and size queries ignore every value up to it.
#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)

// Memory of at least size bytes, or null. kfree takes null.
[[nodiscard]] void *kmalloc(size_t size, gfp_t flags);
void kfree(const void *ptr);
// The old contents in a block of the new size, or null with the old block kept.
[[nodiscard]] void *krealloc(const void *ptr, size_t new_size, gfp_t flags);
// Large buffers that need not be physically contiguous; kvfree takes memory of either source.
[[nodiscard]] void *kvmalloc(size_t size, gfp_t flags);
void kvfree(const void *ptr);

// The kmalloc entries by name (node -1: any).
[[nodiscard]] void *__kmalloc_noprof(size_t size, gfp_t flags);
[[nodiscard]] void *__kmalloc_node_noprof(size_t size, gfp_t flags, int node);
[[nodiscard]] void *__kmalloc_node_track_caller_noprof(size_t size, gfp_t flags, int node, unsigned long caller);
[[nodiscard]] void *__kmalloc_large_noprof(size_t size, gfp_t flags);
[[nodiscard]] void *__kmalloc_large_node_noprof(size_t size, gfp_t flags, int node);
[[nodiscard]] void *krealloc_node_align_noprof(const void *p, size_t new_size, unsigned long align, gfp_t flags,
					       int node);
[[nodiscard]] void *__kvmalloc_node_noprof(size_t size, unsigned long align, gfp_t flags, int node);
[[nodiscard]] void *kvrealloc_node_align_noprof(const void *p, size_t size, unsigned long align, gfp_t flags,
						int node);
// Zeroes len bytes before freeing.
void kvfree_sensitive(const void *ptr, size_t len);
// Usable bytes of an allocation (0 for null and ZERO_SIZE_PTR).
size_t ksize(const void *ptr);
void kfree_sensitive(const void *ptr);
// What a kmalloc of size really provides.
size_t kmalloc_size_roundup(size_t size);
// True once the kmalloc caches exist.
bool slab_is_available(void);

[[nodiscard]] static inline void *kzalloc(size_t size, gfp_t flags)
{
	return kmalloc(size, flags | __GFP_ZERO);
}

[[nodiscard]] static inline void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;

	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return kmalloc(bytes, flags);
}

[[nodiscard]] static inline void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	return kmalloc_array(n, size, flags | __GFP_ZERO);
}

[[nodiscard]] static inline void *kvzalloc(size_t size, gfp_t flags)
{
	return kvmalloc(size, flags | __GFP_ZERO);
}

[[nodiscard]] static inline void *kvmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;

	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return kvmalloc(bytes, flags);
}

[[nodiscard]] static inline void *kvcalloc(size_t n, size_t size, gfp_t flags)
{
	return kvmalloc_array(n, size, flags | __GFP_ZERO);
}

// A new copy of the string, or null when s is null or memory is short.
[[nodiscard]] char *kstrdup(const char *s, gfp_t flags);
// At most max characters of s, terminated.
[[nodiscard]] char *kstrndup(const char *s, size_t max, gfp_t flags);
// s itself when it lies in the image's read-only data, else a copy; free with kfree_const.
[[nodiscard]] const char *kstrdup_const(const char *s, gfp_t flags);
void kfree_const(const void *ptr);
[[nodiscard]] void *kmemdup_noprof(const void *src, size_t n, gfp_t flags);
[[nodiscard]] static inline void *kmemdup(const void *src, size_t n, gfp_t flags)
{
	return kmemdup_noprof(src, n, flags);
}
// count * size bytes; an overflowing product fails.
[[nodiscard]] void *kmemdup_array(const void *src, size_t count, size_t size, gfp_t flags);
// n bytes and a terminator.
[[nodiscard]] char *kmemdup_nul(const char *src, size_t n, gfp_t flags);
// len bytes into a kvmalloc buffer (free with kvfree).
[[nodiscard]] void *kvmemdup(const void *src, size_t len, gfp_t flags);
// len bytes of user memory in a new buffer, or an error pointer: -EFAULT when the user memory
// cannot be read (or len exceeds 0x7fffffff), -ENOMEM when memory is short.
[[nodiscard]] void *memdup_user(user_ptr<const void> src, size_t len);
// The same with a terminator after the len bytes.
[[nodiscard]] char *memdup_user_nul(user_ptr<const void> src, size_t len);
// The same into a kvmalloc buffer (free with kvfree).
[[nodiscard]] void *vmemdup_user(user_ptr<const void> src, size_t len);
// A user string of at most n bytes with its terminator: -EFAULT, -EINVAL when longer, -ENOMEM.
[[nodiscard]] char *strndup_user(user_ptr<const char> s, long n);

// Bounds of the image's read-only data (from the linker script).
extern "C" char __start_rodata[], __end_rodata[];

static inline bool is_kernel_rodata(const void *ptr)
{
	uintptr_t addr = (uintptr_t)ptr;

	return addr >= (uintptr_t)__start_rodata && addr < (uintptr_t)__end_rodata;
}
