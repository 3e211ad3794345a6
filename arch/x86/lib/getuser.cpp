// The single-value user loads: __get_user_{1,2,4,8} and their unchecked forms. Out-of-line
// stubs with a register interface (asm/uaccess.h) so that each call site stays a few bytes.
//
// The checked forms compare the address with the last valid start for their size and, below
// it, mask the address with the comparison's all-ones borrow: on a mispredicted path the load
// reads address 0, never a kernel address. The unchecked forms run the speculation barrier.
#include <asm/uaccess.h>


// The last valid start address + 1 for a size: 0xC0000000 - (size - 1).
#define GET_USER_CHECK(limit)                                 \
	"	cmpl $" #limit ", %eax\n"                             \
	"	jae .Lget_user_bad\n"                                 \
	"	sbbl %edx, %edx\n"                                    \
	"	andl %edx, %eax\n"

#define GET_USER_LOAD(insn)                                   \
	"	" ASM_STAC "\n"                                       \
	"1:	" insn "\n"                                           \
	"	xorl %eax, %eax\n"                                    \
	"	" ASM_CLAC "\n"                                       \
	"	ret\n"                                                \
	EXTABLE_ASM(1b, .Lget_user_fault, 3)

#define GET_USER_8_LOAD                                       \
	"	" ASM_STAC "\n"                                       \
	"	xorl %ecx, %ecx\n"                                    \
	"1:	movl (%eax), %edx\n"                                  \
	"2:	movl 4(%eax), %ecx\n"                                 \
	"	xorl %eax, %eax\n"                                    \
	"	" ASM_CLAC "\n"                                       \
	"	ret\n"                                                \
	EXTABLE_ASM(1b, .Lget_user_8_fault, 3)                \
	EXTABLE_ASM(2b, .Lget_user_8_fault, 3)

static_assert(EXFIX_USER_ACCESS == 3);

__asm__(
	"	.text\n"
	"	.balign 16\n"
	"	.globl __get_user_1\n"
	"	.type __get_user_1, @function\n"
	"__get_user_1:\n"
	GET_USER_CHECK(0xc0000000)
	GET_USER_LOAD("movzbl (%eax), %edx")
	"	.size __get_user_1, . - __get_user_1\n"

	"	.globl __get_user_2\n"
	"	.type __get_user_2, @function\n"
	"__get_user_2:\n"
	GET_USER_CHECK(0xbfffffff)
	GET_USER_LOAD("movzwl (%eax), %edx")
	"	.size __get_user_2, . - __get_user_2\n"

	"	.globl __get_user_4\n"
	"	.type __get_user_4, @function\n"
	"__get_user_4:\n"
	GET_USER_CHECK(0xbffffffd)
	GET_USER_LOAD("movl (%eax), %edx")
	"	.size __get_user_4, . - __get_user_4\n"

	"	.globl __get_user_8\n"
	"	.type __get_user_8, @function\n"
	"__get_user_8:\n"
	"	cmpl $0xbffffff9, %eax\n"
	"	jae .Lget_user_8_bad\n"
	"	sbbl %edx, %edx\n"
	"	andl %edx, %eax\n"
	GET_USER_8_LOAD
	"	.size __get_user_8, . - __get_user_8\n"

	"	.globl __get_user_nocheck_1\n"
	"	.type __get_user_nocheck_1, @function\n"
	"__get_user_nocheck_1:\n"
	"	" ASM_BARRIER_NOSPEC "\n"
	GET_USER_LOAD("movzbl (%eax), %edx")
	"	.size __get_user_nocheck_1, . - __get_user_nocheck_1\n"

	"	.globl __get_user_nocheck_2\n"
	"	.type __get_user_nocheck_2, @function\n"
	"__get_user_nocheck_2:\n"
	"	" ASM_BARRIER_NOSPEC "\n"
	GET_USER_LOAD("movzwl (%eax), %edx")
	"	.size __get_user_nocheck_2, . - __get_user_nocheck_2\n"

	"	.globl __get_user_nocheck_4\n"
	"	.type __get_user_nocheck_4, @function\n"
	"__get_user_nocheck_4:\n"
	"	" ASM_BARRIER_NOSPEC "\n"
	GET_USER_LOAD("movl (%eax), %edx")
	"	.size __get_user_nocheck_4, . - __get_user_nocheck_4\n"

	"	.globl __get_user_nocheck_8\n"
	"	.type __get_user_nocheck_8, @function\n"
	"__get_user_nocheck_8:\n"
	"	" ASM_BARRIER_NOSPEC "\n"
	GET_USER_8_LOAD
	"	.size __get_user_nocheck_8, . - __get_user_nocheck_8\n"

	// The shared tails: a fault lands here with user access still open.
	".Lget_user_fault:\n"
	"	" ASM_CLAC "\n"
	".Lget_user_bad:\n"
	"	xorl %edx, %edx\n"
	"	movl $-14, %eax\n"
	"	ret\n"
	".Lget_user_8_fault:\n"
	"	" ASM_CLAC "\n"
	".Lget_user_8_bad:\n"
	"	xorl %edx, %edx\n"
	"	xorl %ecx, %ecx\n"
	"	movl $-14, %eax\n"
	"	ret\n");
