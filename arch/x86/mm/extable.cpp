// Exception-table fix-ups: when a listed kernel instruction faults, its entry's type says how
// the saved frame is repaired before execution resumes at the entry's continuation.
#include <asm/cpufeature.h>
#include <asm/extable.h>
#include <asm/insn-eval.h>
#include <asm/insn.h>
#include <asm/ptrace.h>
#include <asm/stacktrace.h>
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/extable.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/sched.h>


// Once-flags of the warnings below: set just before their message, never cleared. Plain bytes:
// two CPUs faulting at once may both print.
static bool wrmsr_warned, rdmsr_warned, gp_user_access_warned, fpu_state_warned;

#ifdef ZANTOR_HOST
static void extable_fs_load(unsigned long sel) { (void)sel; }
static void extable_fpu_reset(void) {}
#else
// Byte by byte: a fault on any byte ends the copy with -EFAULT (the entry writes it into EDX).
// User addresses are refused: low memory may still be mapped, and it is not kernel memory.
long copy_from_kernel_nofault(void *dst, const void *src, size_t size)
{
	uintptr_t from = (uintptr_t)src;

	if (from < 0xc0000000u || size > ~from)
		return -EFAULT;
	for (size_t i = 0; i < size; i++) {
		long err = 0;
		u8 byte;
		__asm__ __volatile__("1:	movb (%2), %0\n"
				     "2:\n"
				     "	.pushsection __ex_table, \"a\"\n"
				     "	.balign 4\n"
				     "	.long 1b - ., 2b - ., %c3\n"
				     "	.popsection\n"
				     : "=q"(byte), "+d"(err)
				     : "r"(from + i), "i"(EXDATA(EXFIX_IMM_REG, EXREG_DX, 0, -EFAULT)));
		if (err)
			return -EFAULT;
		((u8 *)dst)[i] = byte;
	}
	return 0;
}

static void extable_fs_load(unsigned long sel)
{
	__asm__ __volatile__("movl %0, %%fs" : : "r"(sel) : "memory");
}
// The initial x87 state; the FPU state code will bring its full initial image.
static void extable_fpu_reset(void)
{
	__asm__ __volatile__("fninit" ::: "memory");
}
#endif

// Where a bad register number's value goes: the frame stays untouched.
static unsigned long extable_scratch_slot;

static unsigned long *extable_reg_slot(struct pt_regs *regs, unsigned int reg)
{
	static const u8 slot_offset[12] = {
		PT_AX, PT_CX, PT_DX, PT_BX, PT_SP, PT_BP, PT_SI, PT_DI, PT_DS, PT_ES, PT_FS, PT_GS,
	};
	if (reg >= ARRAY_SIZE(slot_offset)) {
		WARN_ONCE(1, "Bad exception table register number %u\n", reg);
		return &extable_scratch_slot;
	}
	return (unsigned long *)((char *)regs + slot_offset[reg]);
}

static int extable_resume(const struct extable_record *e, struct pt_regs *regs)
{
	// Flags last: they override what the type stored in ax or dx.
	if (e->data & EXFLAG_CLEAR_AX)
		regs->ax = 0;
	if (e->data & EXFLAG_CLEAR_DX)
		regs->dx = 0;
	regs->ip = extable_fixup(e);
	return 1;
}

static int extable_user_access_fixup(const struct extable_record *e, struct pt_regs *regs, int trapnr)
{
	if (trapnr == 13 && !gp_user_access_warned) {
		gp_user_access_warned = true;
		WARN(1, "General protection fault in user access. Non-canonical address?");
	}
	return extable_resume(e, regs);
}

static int extable_msr_fixup(const struct extable_record *e, struct pt_regs *regs, bool is_write,
			     bool is_checked, unsigned int reg)
{
	if (!is_checked && is_write && !wrmsr_warned) {
		wrmsr_warned = true;
		pr_warn("unchecked MSR access error: WRMSR to 0x%x (tried to write 0x%08x%08x) at rIP: 0x%lx (%pS)\n",
			(unsigned int)regs->cx, (unsigned int)regs->dx, (unsigned int)regs->ax, regs->ip,
			(void *)regs->ip);
		oops_call_trace_print(current, regs, nullptr, "");
	} else if (!is_checked && !is_write && !rdmsr_warned) {
		rdmsr_warned = true;
		pr_warn("unchecked MSR access error: RDMSR from 0x%x at rIP: 0x%lx (%pS)\n",
			(unsigned int)regs->cx, regs->ip, (void *)regs->ip);
		oops_call_trace_print(current, regs, nullptr, "");
	}
	if (!is_write) {
		regs->ax = 0;
		regs->dx = 0;
	}
	if (is_checked)
		*extable_reg_slot(regs, reg) = (unsigned long)-EIO;
	return extable_resume(e, regs);
}

static __noreturn void extable_msr_fixup_in_mce(struct pt_regs *regs, bool is_write)
{
	if (is_write)
		pr_emerg("mce: MSR access error: WRMSR to 0x%x (tried to write 0x%08x%08x) at rIP: 0x%lx (%pS)\n",
			 (unsigned int)regs->cx, (unsigned int)regs->dx, (unsigned int)regs->ax, regs->ip,
			 (void *)regs->ip);
	else
		pr_emerg("mce: MSR access error: RDMSR from 0x%x at rIP: 0x%lx (%pS)\n",
			 (unsigned int)regs->cx, regs->ip, (void *)regs->ip);
	oops_call_trace_print(current, regs, nullptr, "");
	panic("MCA architectural violation!\n");
}

// A 4-byte MOV into a register that ran from a mapped page into an unmapped one: the register
// gets the bytes before the page end, zero-extended.
static int extable_zeropad_fixup(const struct extable_record *e, struct pt_regs *regs,
				 unsigned long fault_addr)
{
	unsigned long len = extable_fixup(e) - regs->ip;
	if (len > MAX_INSN_SIZE)
		return 0;
	u8 buf[MAX_INSN_SIZE];
	if (copy_from_kernel_nofault(buf, (const void *)regs->ip, len))
		return 0;

	// MOV r32, r/m32 (8B /r), decoded from exactly the bytes up to the continuation.
	struct decoded_insn insn;
	if (insn_decoder_init(&insn, buf, (int)len, INSN_MODE_KERN) < 0 || insn.length != len ||
	    insn.opcode.bytes[0] != 0x8b || insn.opnd_bytes != 4)
		return 0;
	unsigned long addr = operand_linear_address(&insn, regs);
	if (addr == ~0ul)
		return 0;
	unsigned long offset = addr & 3, aligned = addr & ~3ul;
	if (fault_addr != aligned + 4)
		return 0;
	unsigned long *reg = modrm_reg_pointer(&insn, regs);
	if (!reg)
		return 0;

	// The aligned word lies wholly before the faulting page, so it reads without a fault.
	unsigned long word = READ_ONCE(*(const unsigned long *)aligned);
	*reg = word >> (8 * offset);
	return extable_resume(e, regs);
}

int extable_entry_apply(const struct extable_record *e, struct pt_regs *regs, int trapnr,
			unsigned long fault_addr)
{
	unsigned int type = extable_data_type(e->data);
	unsigned int reg = extable_data_reg(e->data);
	long imm = extable_data_imm(e->data);

	switch (type) {
	case EXFIX_RESUME:
	case EXFIX_RESUME_MCE_SAFE:
		return extable_resume(e, regs);
	case EXFIX_TRAPNR:
	case EXFIX_TRAPNR_MCE_SAFE:
		regs->ax = (unsigned long)trapnr;
		return extable_resume(e, regs);
	case EXFIX_USER_ACCESS:
		return extable_user_access_fixup(e, regs, trapnr);
	case EXFIX_CLEAR_FS:
		if (boot_cpu_has_bug(X86_BUG_NULL_SEG))
			extable_fs_load(0x7b);
		extable_fs_load(0);
		return extable_resume(e, regs);
	case EXFIX_FPU_RESTORE:
		if (!fpu_state_warned) {
			fpu_state_warned = true;
			WARN(1, "Bad FPU state detected at %pB, reinitializing FPU registers.", (void *)regs->ip);
		}
		extable_fpu_reset();
		return extable_resume(e, regs);
	case EXFIX_BPF:
		return 0;
	case EXFIX_WRMSR:
		return extable_msr_fixup(e, regs, true, false, reg);
	case EXFIX_RDMSR:
		return extable_msr_fixup(e, regs, false, false, reg);
	case EXFIX_WRMSR_SAFE:
		return extable_msr_fixup(e, regs, true, true, reg);
	case EXFIX_RDMSR_SAFE:
		return extable_msr_fixup(e, regs, false, true, reg);
	case EXFIX_WRMSR_IN_MCE:
		extable_msr_fixup_in_mce(regs, true);
	case EXFIX_RDMSR_IN_MCE:
		extable_msr_fixup_in_mce(regs, false);
	case EXFIX_POP_IMM_REG:
		regs->sp += sizeof(long);
		*extable_reg_slot(regs, reg) = (unsigned long)imm;
		return extable_resume(e, regs);
	case EXFIX_IMM_REG:
		*extable_reg_slot(regs, reg) = (unsigned long)imm;
		return extable_resume(e, regs);
	case EXFIX_TRAPNR_FLAGGED:
		regs->ax = (unsigned long)trapnr | 0x40000000ul;
		return extable_resume(e, regs);
	case EXFIX_UCOPY_LEN:
		regs->cx = (unsigned long)imm * regs->cx + *extable_reg_slot(regs, reg);
		return extable_user_access_fixup(e, regs, trapnr);
	case EXFIX_ZEROPAD:
		return extable_zeropad_fixup(e, regs, fault_addr);
	default:
		// 0, 4 and anything above the last type: a corrupt entry, never a wild jump.
		BUG();
	}
}

int exception_fixup_apply(struct pt_regs *regs, int trapnr, unsigned long error_code,
			  unsigned long fault_addr)
{
	(void)error_code;  // no type uses it
	const struct extable_record *e = exception_entry_lookup(regs->ip);
	if (!e)
		return 0;
	return extable_entry_apply(e, regs, trapnr, fault_addr);
}

int extable_fixup_type(unsigned long ip)
{
	const struct extable_record *e = exception_entry_lookup(ip);
	return e ? (int)extable_data_type(e->data) : EXFIX_NONE;
}
