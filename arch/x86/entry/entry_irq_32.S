/*
 * Interrupt entry: one 8-byte stub per device vector (0x20-0xea) and per vector of the system
 * range without a dedicated gate, the stubs of the system vectors, and the two common entries.
 * Every stub pushes its vector where the frame keeps the error code and enters the common frame
 * build of the exceptions with its body as the handler; bodies get (frame, vector).
 */
#include <asm/smap.h>

	.text

/*
 * pushl imm8 pushes the vector sign-extended, so vectors from 0x80 arrive negative: the bodies
 * use the low byte only. The jump reaches the common entry in at most five bytes.
 */
.macro VECTOR_STUBS first, last, target
	vector = \first
	.rept (\last - \first + 1)
	.byte	0x6a, vector
	jmp	\target
	.balign 8, 0xcc
	vector = vector + 1
	.endr
.endm

	.balign 8
	.globl irq_entries_start
irq_entries_start:
	VECTOR_STUBS 0x20, 0xea, interrupt_common_entry
	.globl irq_entries_end
irq_entries_end:

	.balign 8
	.globl spurious_entries_start
spurious_entries_start:
	VECTOR_STUBS 0xeb, 0xff, spurious_common_entry
	.globl spurious_entries_end
spurious_entries_end:

/* Each common entry opens with the CLAC slot that code patching fills on SMAP CPUs. */
	.balign 16
interrupt_common_entry:
	CLAC_SITE
	cld
	pushl	$device_interrupt
	jmp	exception_common_entry

	.balign 16
spurious_common_entry:
	CLAC_SITE
	cld
	pushl	$spurious_vector_interrupt
	jmp	exception_common_entry

.macro SYSVEC_STUB name, vector, body
	.balign 16
	.globl \name
\name:
	CLAC_SITE
	cld
	pushl	$\vector
	pushl	$\body
	jmp	exception_common_entry
.endm

SYSVEC_STUB sysvec_lapic_timer,          0xec, lapic_timer_vector_body
SYSVEC_STUB sysvec_deferred_error,       0xf4, deferred_error_vector_body
SYSVEC_STUB sysvec_irq_work,             0xf6, irq_work_vector_body
SYSVEC_STUB sysvec_platform_ipi,         0xf7, platform_ipi_vector_body
SYSVEC_STUB sysvec_reboot,               0xf8, reboot_vector_body
SYSVEC_STUB sysvec_threshold,            0xf9, threshold_vector_body
SYSVEC_STUB sysvec_thermal,              0xfa, thermal_vector_body
SYSVEC_STUB sysvec_call_function_single, 0xfb, call_function_single_vector_body
SYSVEC_STUB sysvec_call_function,        0xfc, call_function_vector_body
SYSVEC_STUB sysvec_reschedule,           0xfd, reschedule_vector_body
SYSVEC_STUB sysvec_error_interrupt,      0xfe, error_vector_body
SYSVEC_STUB sysvec_spurious_interrupt,   0xff, spurious_vector_body
