// The single-value user stores: __put_user_{1,2,4,8} and their unchecked forms. Out-of-line
// stubs with a register interface (asm/uaccess.h): the value in EAX (EDX:EAX for 8 bytes), the
// address in ECX, the result (0 or -EFAULT) in ECX. Stores need no address mask: a mispredicted
// store is never made visible.
#include <asm/uaccess.h>

#define PUT_USER_ENTRY(name, limit)                           \
	"	.globl " #name "\n"                                   \
	"	.type " #name ", @function\n"                         \
	#name ":\n"                                               \
	"	cmpl $" #limit ", %ecx\n"                             \
	"	jae .Lput_user_bad\n"

#define PUT_USER_STORE(name, insn)                            \
	"	.globl " #name "\n"                                   \
	"	.type " #name ", @function\n"                         \
	#name ":\n"                                               \
	"	" ASM_STAC "\n"                                       \
	"1:	" insn "\n"                                           \
	"	xorl %ecx, %ecx\n"                                    \
	"	" ASM_CLAC "\n"                                       \
	"	ret\n"                                                \
	EXTABLE_ASM(1b, .Lput_user_fault, 3)

static_assert(EXFIX_USER_ACCESS == 3);

// Each checked entry falls through into its unchecked form.
__asm__(
	"	.text\n"
	"	.balign 16\n"
	PUT_USER_ENTRY(__put_user_1, 0xc0000000)
	PUT_USER_STORE(__put_user_nocheck_1, "movb %al, (%ecx)")
	PUT_USER_ENTRY(__put_user_2, 0xbfffffff)
	PUT_USER_STORE(__put_user_nocheck_2, "movw %ax, (%ecx)")
	PUT_USER_ENTRY(__put_user_4, 0xbffffffd)
	PUT_USER_STORE(__put_user_nocheck_4, "movl %eax, (%ecx)")
	PUT_USER_ENTRY(__put_user_8, 0xbffffff9)
	"	.globl __put_user_nocheck_8\n"
	"	.type __put_user_nocheck_8, @function\n"
	"__put_user_nocheck_8:\n"
	"	" ASM_STAC "\n"
	"1:	movl %eax, (%ecx)\n"
	"2:	movl %edx, 4(%ecx)\n"
	"	xorl %ecx, %ecx\n"
	"	" ASM_CLAC "\n"
	"	ret\n"
	EXTABLE_ASM(1b, .Lput_user_fault, 3)
	EXTABLE_ASM(2b, .Lput_user_fault, 3)

	".Lput_user_fault:\n"
	"	" ASM_CLAC "\n"
	".Lput_user_bad:\n"
	"	movl $-14, %ecx\n"
	"	ret\n");
