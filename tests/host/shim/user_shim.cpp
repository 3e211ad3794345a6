// Fake user memory for the user copies: ordinary process memory, with guard pages the copies
// treat as unreadable and unwritable (they check before touching, as the fault fix-up would
// stop them).
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <zantor/uaccess.h>

#include "shim.h"

namespace {

struct mapping {
	uintptr_t base;
	size_t length;
	uintptr_t guard;
};

std::vector<mapping> mappings;
constexpr uintptr_t GUARD_SIZE = 4096;

bool user_byte_ok(uintptr_t addr)
{
	if (addr < 4096)
		return false;
	for (const mapping &m : mappings) {
		if (addr >= m.guard && addr - m.guard < GUARD_SIZE)
			return false;
	}
	return true;
}

} // namespace

void *shim_user_map(size_t size)
{
	size_t page = (size_t)sysconf(_SC_PAGESIZE);
	size_t data = (size + page - 1) / page * page;
	size_t length = data + page;
	void *base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

	if (base == MAP_FAILED)
		return nullptr;
	uintptr_t guard = (uintptr_t)base + data;
	mprotect((void *)guard, page, PROT_NONE);
	mappings.push_back({(uintptr_t)base, length, guard});
	return (void *)(guard - size);
}

void shim_user_unmap(void *ptr)
{
	for (size_t i = 0; i < mappings.size(); i++) {
		const mapping &m = mappings[i];

		if ((uintptr_t)ptr >= m.base && (uintptr_t)ptr <= m.guard) {
			munmap((void *)m.base, m.length);
			mappings.erase(mappings.begin() + (long)i);
			return;
		}
	}
}

unsigned long _copy_from_user(void *to, user_ptr<const void> from, unsigned long n)
{
	unsigned long done = 0;

	while (done < n && user_byte_ok(from.addr() + done)) {
		((unsigned char *)to)[done] = *(const unsigned char *)(from.addr() + done);
		done++;
	}
	memset((unsigned char *)to + done, 0, n - done);
	return n - done;
}

unsigned long _copy_to_user(user_ptr<void> to, const void *from, unsigned long n)
{
	unsigned long done = 0;

	while (done < n && user_byte_ok(to.addr() + done)) {
		*(unsigned char *)(to.addr() + done) = ((const unsigned char *)from)[done];
		done++;
	}
	return n - done;
}
