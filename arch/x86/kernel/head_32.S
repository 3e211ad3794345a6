/*
 * Entry of the kernel image. The boot image jumps here in flat 32-bit protected mode without
 * paging, with the boot-parameter block's address in %esi. Until paging is on, every address
 * is the physical form of a link-time virtual address (pa()); the boot image has already moved
 * the whole image by its relocation table, so these stay right wherever it was placed.
 */
#include <asm/segment.h>
#include <asm/processor.h>

#define pa(x)              ((x) - PAGE_OFFSET_ASM)
#define BP_CMDLINE_ADDR    0x228
#define PTE_FLAGS          0x003      /* present, writable */
#define PDE_FLAGS          0x003
#define INITIAL_PT_PAGES   64         /* 4 MiB each: the early mapping covers up to 256 MiB */
#define INIT_STACK_SIZE    8192

/* Clears ZF when EFLAGS.ID can be toggled, that is, when the CPU has CPUID. Clobbers eax, ecx. */
.macro cpuid_flag_test
	pushfl
	popl	%eax
	movl	%eax, %ecx
	xorl	$0x200000, %eax
	pushl	%eax
	popfl
	pushfl
	popl	%eax
	pushl	%ecx
	popfl
	xorl	%ecx, %eax
	testl	$0x200000, %eax
.endm

	.section .head.text, "ax"
	.code32
	.globl startup_32
startup_32:
	cld
	cli
	/* Our own descriptor table first: the boot image's lies in memory we are about to reuse. */
	lgdt	pa(boot_gdt_descr)
	ljmp	$BOOT_CS, $pa(1f)
1:	movl	$BOOT_DS, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %fs
	movl	%eax, %gs
	movl	%eax, %ss

	/* Zero-initialised data. */
	xorl	%eax, %eax
	movl	$pa(__bss_start), %edi
	movl	$pa(__bss_stop), %ecx
	subl	%edi, %ecx
	shrl	$2, %ecx
	rep stosl

	/* Copy the boot parameters and the command line out of the loader's memory. */
	movl	$pa(boot_params), %edi
	movl	$1024, %ecx
	rep movsl
	movl	pa(boot_params) + BP_CMDLINE_ADDR, %esi
	testl	%esi, %esi
	jz	2f
	movl	$pa(boot_cmdline_buffer), %edi
	movl	$2047, %ecx		/* the buffer's last byte stays zero */
3:	lodsb
	stosb
	testb	%al, %al
	jz	2f
	loop	3b
2:
	movl	pa(initial_stack), %esp
	subl	$PAGE_OFFSET_ASM, %esp

	/*
	 * Initial page tables: the first (kernel end + 4 MiB) of physical memory, mapped both at 0
	 * (the code below keeps running at its physical address until the jump) and at 3 GiB.
	 */
	movl	$pa(_end) + 0x400000 + 0x3fffff, %ecx
	shrl	$22, %ecx
	cmpl	$INITIAL_PT_PAGES, %ecx
	jbe	4f
	movl	$INITIAL_PT_PAGES, %ecx
4:	movl	%ecx, %edx		/* page-table pages in use */
	shll	$10, %ecx		/* entries */
	movl	$pa(initial_pg_tables), %edi
	movl	$PTE_FLAGS, %eax
5:	stosl
	addl	$0x1000, %eax
	loop	5b
	movl	$pa(initial_pg_tables) + PDE_FLAGS, %eax
	movl	$pa(initial_page_table), %edi
6:	movl	%eax, (%edi)
	movl	%eax, 768*4(%edi)
	addl	$0x1000, %eax
	addl	$4, %edi
	decl	%edx
	jnz	6b

	movl	$pa(initial_code_boot), %eax
	movl	$kernel_start_sequence, (%eax)
	/* fall through to the path every CPU takes */

/*
 * Common path: paging on, CPU identification, the kernel's segments, then the start routine
 * held in initial_code. Secondary CPUs enter at startup_32_smp.
 */
	.globl startup_32_smp
startup_32_smp_common:
	movl	$0x50033, %eax		/* PE MP ET NE WP AM, paging still off */
	movl	%eax, %cr0
	pushl	$0
	popfl

	movl	$-1, pa(boot_cpu_data) + CPUINFO_CPUID_LEVEL
	cpuid_flag_test
	jz	enable_paging
	xorl	%eax, %eax
	cpuid
	movl	%eax, pa(boot_cpu_data) + CPUINFO_CPUID_LEVEL
	movl	$1, %eax
	cpuid
	andl	$~1, %edx		/* nothing but an FPU: no CR4 */
	jz	enable_paging
	movl	pa(mmu_cr4_features), %eax
	movl	%eax, %cr4
	testb	$0x20, %al		/* PAE: only then are NX and its checks of use */
	jz	enable_paging
	movl	$0x80000000, %eax
	cpuid
	cmpl	$0x80000000, %eax
	jbe	enable_paging
	cmpl	$0x8000ffff, %eax
	ja	enable_paging
	call	verify_cpu
	movl	$0x80000001, %eax
	cpuid
	btl	$20, %edx
	jnc	enable_paging
	movl	$0xc0000080, %ecx
	rdmsr
	btsl	$11, %eax		/* EFER.NXE */
	wrmsr

enable_paging:
	movl	$pa(initial_page_table), %eax
	movl	%eax, %cr3
	movl	$0x80050033, %eax
	movl	%eax, %cr0
	ljmp	$BOOT_CS, $1f
1:	addl	$PAGE_OFFSET_ASM, %esp

	/* Identification of this CPU: family 4 unless CPUID says more. */
	movb	$4, boot_cpu_data + CPUINFO_FAMILY
	cmpl	$-1, boot_cpu_data + CPUINFO_CPUID_LEVEL
	je	2f
	xorl	%eax, %eax
	cpuid
	movl	%eax, boot_cpu_data + CPUINFO_CPUID_LEVEL
	movl	%ebx, boot_cpu_data + CPUINFO_VENDOR_ID
	movl	%edx, boot_cpu_data + CPUINFO_VENDOR_ID + 4
	movl	%ecx, boot_cpu_data + CPUINFO_VENDOR_ID + 8
	testl	%eax, %eax
	jz	2f
	movl	$1, %eax
	cpuid
	movl	%edx, boot_cpu_data + CPUINFO_CAPABILITY
	movb	%al, %cl
	andb	$0x0f, %cl
	movb	%cl, boot_cpu_data + CPUINFO_STEPPING
	movb	%al, %cl
	shrb	$4, %cl
	movb	%cl, boot_cpu_data + CPUINFO_MODEL
	shrl	$8, %eax
	andb	$0x0f, %al
	movb	%al, boot_cpu_data + CPUINFO_FAMILY
2:
	movl	%cr0, %eax
	andl	$0x80000011, %eax	/* keep PG, PE, ET */
	orl	$0x50022, %eax		/* AM, WP, NE, MP */
	movl	%eax, %cr0

	lgdt	early_gdt_descr
	ljmp	$KERNEL_CS, $1f
1:	movl	$KERNEL_DS, %eax
	movl	%eax, %ss
	movl	$USER_DS, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	$KERNEL_PERCPU, %eax
	movl	%eax, %fs
	xorl	%eax, %eax
	movl	%eax, %gs
	lldt	%ax

	call	*initial_code
3:	hlt
	jmp	3b

/*
 * Secondary CPUs: the trampoline arrives here with paging off and flat segments.
 */
startup_32_smp:
	cld
	movl	$BOOT_DS, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %fs
	movl	%eax, %gs
	movl	%eax, %ss
	movl	pa(initial_stack), %esp
	subl	$PAGE_OFFSET_ASM, %esp
	jmp	startup_32_smp_common

/*
 * verify_cpu: 0 in %eax when the CPU can run this kernel, 1 when not; EFLAGS preserved.
 * Clears XD_DISABLE on Intel CPUs that honour it, so that NX becomes visible.
 */
verify_cpu:
	pushfl
	pushl	%ebx
	pushl	%ecx
	pushl	%edx
	cpuid_flag_test
	jz	.Lverify_fail
	xorl	%eax, %eax
	cpuid
	cmpl	$1, %eax
	jb	.Lverify_fail
	cmpl	$0x756e6547, %ebx	/* "Genu" */
	jne	.Lverify_features
	cmpl	$0x49656e69, %edx	/* "ineI" */
	jne	.Lverify_features
	cmpl	$0x6c65746e, %ecx	/* "ntel" */
	jne	.Lverify_features
	movl	$1, %eax
	cpuid
	movl	%eax, %ecx
	shrl	$20, %ecx
	andl	$0xff, %ecx		/* extended family */
	jnz	.Lverify_xd
	movl	%eax, %ecx
	shrl	$8, %ecx
	andl	$0xf, %ecx		/* family */
	cmpl	$6, %ecx
	ja	.Lverify_xd
	jb	.Lverify_features
	movl	%eax, %ecx
	shrl	$16, %ecx
	andl	$0xf, %ecx		/* extended model */
	jnz	.Lverify_xd
	movl	%eax, %ecx
	shrl	$4, %ecx
	andl	$0xf, %ecx
	cmpl	$0x0d, %ecx
	jb	.Lverify_features
.Lverify_xd:
	movl	$0x1a0, %ecx		/* MISC_ENABLE */
	rdmsr
	btrl	$2, %edx		/* bit 34: XD_DISABLE */
	jnc	.Lverify_features
	wrmsr
.Lverify_features:
	movl	$1, %eax
	cpuid
	andl	$0x8101, %edx		/* FPU, CX8, CMOV */
	cmpl	$0x8101, %edx
	jne	.Lverify_fail
	movl	$0x80000000, %eax
	cpuid
	cmpl	$0x80000001, %eax
	jb	.Lverify_fail
	xorl	%eax, %eax
	jmp	.Lverify_done
.Lverify_fail:
	movl	$1, %eax
.Lverify_done:
	popl	%edx
	popl	%ecx
	popl	%ebx
	popfl
	ret

/*
 * Before a real-mode restart: back to the initial page table, whole TLB flushed.
 */
	.text
	.globl load_initial_page_table
load_initial_page_table:
	movl	$pa(initial_page_table), %eax
	movl	%eax, %cr3
	movl	%cr4, %eax
	testb	$0x80, %al		/* PGE: toggling it drops global entries too */
	jz	1f
	andb	$~0x80, %al
	movl	%eax, %cr4
	orb	$0x80, %al
	movl	%eax, %cr4
1:	ret

	.data
	.balign 4
	.globl initial_code, initial_stack, mmu_cr4_features
initial_code:
initial_code_boot:
	.long	0
initial_stack:
	.long	init_stack + INIT_STACK_SIZE
mmu_cr4_features:
	.long	0

	.balign 8
boot_gdt_descr:
	.word	GDT_ENTRIES * 8 - 1
	.long	pa(early_gdt)
	.balign 8
	.globl early_gdt_descr
	.word	0
early_gdt_descr:
	.word	GDT_ENTRIES * 8 - 1
	.long	early_gdt

	.balign 64
	.globl early_gdt
early_gdt:
	.quad	0, 0
	.quad	0x00cf9a000000ffff	/* 0x10 boot code */
	.quad	0x00cf92000000ffff	/* 0x18 boot data */
	.fill	8, 8, 0
	.quad	0x00cf9a000000ffff	/* 0x60 kernel code */
	.quad	0x00cf92000000ffff	/* 0x68 kernel data */
	.quad	0x00cffa000000ffff	/* 0x73 user code */
	.quad	0x00cff2000000ffff	/* 0x7b user data */
	.fill	11, 8, 0
	.quad	0x00cf92000000ffff	/* 0xd8 per-CPU data (base = this CPU's offset) */
	.fill	4, 8, 0
early_gdt_end:
	.if (early_gdt_end - early_gdt) != GDT_ENTRIES * 8
	.error "early GDT has the wrong size"
	.endif

	.section .bss..pgdir, "aw", @nobits
	.balign 4096
	.globl initial_page_table
initial_page_table:
	.skip	4096

	.section .bss..page_aligned, "aw", @nobits
	.balign 4096
initial_pg_tables:
	.skip	INITIAL_PT_PAGES * 4096
	.globl init_stack
init_stack:
	.skip	INIT_STACK_SIZE

	.section .bss
	.balign 4
	.globl boot_params, boot_cmdline_buffer
boot_params:
	.skip	4096
boot_cmdline_buffer:
	.skip	2048
