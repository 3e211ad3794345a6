// Bulk user-memory access: the raw copy used in both directions, the clear, the NMI-safe and
// non-temporal copies, and the checked copies between user and kernel buffers.
//
// Each string move that touches user memory has an exception-table entry whose fix-up leaves
// the count of bytes not done in ECX: remaining repeats x element size + the bytes of the tail
// not yet started (the tail count sits in a named register).
#include <asm/cpufeature.h>
#include <asm/traps.h>
#include <asm/uaccess.h>
#include <zantor/string.h>

unsigned long copy_user_align_mask;

static_assert(EXFIX_USER_ACCESS == 3 && EXFIX_UCOPY_LEN == 19);

// ECX = remaining repeats x size + the tail count in EAX (or EDX).
static constexpr u32 UCOPY_LEN_AX_4 = EXDATA(EXFIX_UCOPY_LEN, EXREG_AX, 0, 4);
static constexpr u32 UCOPY_LEN_AX_1 = EXDATA(EXFIX_UCOPY_LEN, EXREG_AX, 0, 1);
static constexpr u32 UCOPY_LEN_DX_4 = EXDATA(EXFIX_UCOPY_LEN, EXREG_DX, 0, 4);

// n <= 7: one byte move. Else the bytes that 8-align the destination, then words, then the
// 0-3 tail bytes.
static unsigned long copy_user_string(void *to, const void *from, unsigned long n)
{
	unsigned long left;
	int d0, d1, d2;

	__asm__ __volatile__("	cmpl $7, %%eax\n"
			     "	jbe 3f\n"
			     "	movl %%edi, %%ecx\n"
			     "	negl %%ecx\n"
			     "	andl $7, %%ecx\n"
			     "	subl %%ecx, %%eax\n"
			     "0:	rep movsb\n"
			     "	movl %%eax, %%ecx\n"
			     "	shrl $2, %%ecx\n"
			     "	andl $3, %%eax\n"
			     "1:	rep movsl\n"
			     "3:	movl %%eax, %%ecx\n"
			     "4:	rep movsb\n"
			     "5:\n"
			     EXTABLE_ASM(0b, 5b, %c[len1])
			     EXTABLE_ASM(1b, 5b, %c[len4])
			     EXTABLE_ASM(4b, 5b, 3)
			     : "=&c"(left), "=&D"(d0), "=&S"(d1), "=&a"(d2)
			     : "1"(to), "2"(from), "3"(n), [len1] "i"(UCOPY_LEN_AX_1), [len4] "i"(UCOPY_LEN_AX_4)
			     : "memory", "cc");
	return left;
}

// The block loop of the unrolled copy: read-ahead at +32 (and +64 while more than 67 bytes
// remain), then eight groups of load, load, store, store. A fault anywhere in it resumes at the
// end with ECX still the count at the start of the block; the stores parameter picks the store
// instruction (MOVL, or MOVNTI for the non-temporal copy).
#define COPY_BLOCK_LOOP(store)                                                     \
	"10:	movl 32(%%esi), %%eax\n"                                               \
	"	cmpl $67, %%ecx\n"                                                    \
	"	jbe 11f\n"                                                            \
	"12:	movl 64(%%esi), %%eax\n"                                               \
	"11:\n"                                                                       \
	EXTABLE_ASM(10b, 99f, 3)                                                      \
	EXTABLE_ASM(12b, 99f, 3)                                                      \
	"	.irp off, 0, 8, 16, 24, 32, 40, 48, 56\n"                             \
	"13:	movl \\off(%%esi), %%eax\n"                                            \
	"14:	movl \\off+4(%%esi), %%edx\n"                                          \
	"15:	" store " %%eax, \\off(%%edi)\n"                                      \
	"16:	" store " %%edx, \\off+4(%%edi)\n"                                    \
	EXTABLE_ASM(13b, 99f, 3)                                                      \
	EXTABLE_ASM(14b, 99f, 3)                                                      \
	EXTABLE_ASM(15b, 99f, 3)                                                      \
	EXTABLE_ASM(16b, 99f, 3)                                                      \
	"	.endr\n"                                                              \
	"	subl $64, %%ecx\n"                                                    \
	"	addl $64, %%esi\n"                                                    \
	"	addl $64, %%edi\n"                                                    \
	"	cmpl $63, %%ecx\n"                                                    \
	"	ja 10b\n"

// The tail after the block loop: words, then bytes.
#define COPY_TAIL                                                                  \
	"	movl %%ecx, %%eax\n"                                                  \
	"	shrl $2, %%ecx\n"                                                     \
	"	andl $3, %%eax\n"                                                     \
	"17:	rep movsl\n"                                                           \
	"	movl %%eax, %%ecx\n"                                                  \
	"18:	rep movsb\n"                                                           \
	"99:\n"                                                                       \
	EXTABLE_ASM(17b, 99b, %c[len4])                                               \
	EXTABLE_ASM(18b, 99b, 3)

// n > 63 on entry.
static unsigned long copy_user_unrolled(void *to, const void *from, unsigned long n)
{
	unsigned long left;
	int d0, d1, d2, d3;

	__asm__ __volatile__(COPY_BLOCK_LOOP("movl") COPY_TAIL
			     : "=&c"(left), "=&D"(d0), "=&S"(d1), "=&a"(d2), "=&d"(d3)
			     : "0"(n), "1"(to), "2"(from), [len4] "i"(UCOPY_LEN_AX_4)
			     : "memory", "cc");
	return left;
}

// n > 64 on entry; only the loads can fault (the destination is kernel memory).
static unsigned long copy_user_nontemporal(void *to, const void *from, unsigned long n)
{
	unsigned long left;
	int d0, d1, d2, d3;

	__asm__ __volatile__(COPY_BLOCK_LOOP("movnti")
			     "	sfence\n"
			     COPY_TAIL
			     : "=&c"(left), "=&D"(d0), "=&S"(d1), "=&a"(d2), "=&d"(d3)
			     : "0"(n), "1"(to), "2"(from), [len4] "i"(UCOPY_LEN_AX_4)
			     : "memory", "cc");
	return left;
}

unsigned long __copy_user_ll(void *to, const void *from, unsigned long n)
{
	unsigned long left;

	__asm__ __volatile__(ASM_STAC "\n\t" ASM_BARRIER_NOSPEC ::: "memory");
	if (n > 63 && (((uintptr_t)to ^ (uintptr_t)from) & copy_user_align_mask))
		left = copy_user_unrolled(to, from, n);
	else
		left = copy_user_string(to, from, n);
	__asm__ __volatile__(ASM_CLAC ::: "memory");
	return left;
}

unsigned long __clear_user(user_ptr<void> to, unsigned long n)
{
	unsigned long left;
	int d0, d1, d2;

	__asm__ __volatile__("	" ASM_STAC "\n"
			     "0:	rep stosl\n"
			     "	movl %%edx, %%ecx\n"
			     "1:	rep stosb\n"
			     "2:	" ASM_CLAC "\n"
			     EXTABLE_ASM(0b, 2b, %c[len4])
			     EXTABLE_ASM(1b, 2b, 3)
			     : "=&c"(left), "=&D"(d0), "=&d"(d1), "=&a"(d2)
			     : "0"(n / 4), "1"(to.addr()), "2"(n & 3), "3"(0), [len4] "i"(UCOPY_LEN_DX_4)
			     : "memory", "cc");
	return left;
}

unsigned long clear_user(user_ptr<void> to, unsigned long n)
{
	if (!access_ok(to, n))
		return n;
	return __clear_user(to, n);
}

// One address space exists until processes do: the boot page directory, which is always the
// loaded one. The check becomes "current's address space is the loaded one" with them.
static bool nmi_user_access_ok(void)
{
	return true;
}

unsigned long copy_from_user_nmi(void *to, user_ptr<const void> from, unsigned long n)
{
	unsigned long left;

	if (!access_ok(from, n) || !nmi_user_access_ok())
		return n;
	// A raised count makes the page-fault handler fix up at once instead of servicing.
	current_fault_record()->pagefault_disabled++;
	barrier();
	left = __copy_user_ll(to, (const void *)from.addr(), n);
	barrier();
	current_fault_record()->pagefault_disabled--;
	return left;
}

unsigned long copy_from_user_inatomic_nontemporal(void *to, user_ptr<const void> from,
						  unsigned long n)
{
	unsigned long left;

	if (!access_ok(from, n))
		return n;
	__asm__ __volatile__(ASM_STAC "\n\t" ASM_BARRIER_NOSPEC ::: "memory");
	if (n <= 64 || !boot_cpu_has(X86_FEATURE_SSE2))
		left = copy_user_string(to, (const void *)from.addr(), n);
	else
		left = copy_user_nontemporal(to, (const void *)from.addr(), n);
	__asm__ __volatile__(ASM_CLAC ::: "memory");
	return left;
}
