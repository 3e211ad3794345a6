// Replacing instructions that other CPUs may be executing: sites are queued in a sorted batch,
// then each gets a breakpoint, its tail, and finally its first byte, with every CPU serialised
// between the steps; a CPU that meets a breakpoint meanwhile emulates the new instruction.
#include <asm/insn.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/text-patching.h>
#include <zantor/bug.h>
#include <zantor/mutex.h>
#include <zantor/smp.h>

extern "C" char _text[];

DEFINE_MUTEX(text_patch_mutex);
struct poke_batch poke_batch;
atomic_t poke_batch_refs[NR_CPUS];

namespace {

constexpr u8 INT3 = 0xcc, RET = 0xc3, JMP32 = 0xe9, JMP8 = 0xeb, CALL32 = 0xe8;
constexpr u8 NOP2[2] = { 0x89, 0xf6 };
constexpr u8 NOP5[5] = { 0x3e, 0x8d, 0x74, 0x26, 0x00 };

u8 *entry_addr(const struct poke_batch_entry *e)
{
	return (u8 *)((uintptr_t)_text + (uintptr_t)(s32)e->rel_addr);
}

s32 rel_of(const void *addr)
{
	return (s32)((uintptr_t)addr - (uintptr_t)_text);
}

// Flag bits of EFLAGS the conditions test.
constexpr unsigned long FL_CF = 0x1, FL_PF = 0x4, FL_ZF = 0x40, FL_SF = 0x80, FL_OF = 0x800;

bool condition_holds(unsigned long flags, u8 cc)
{
	static constexpr unsigned long masks[6] = { FL_OF, FL_CF, FL_ZF, FL_CF | FL_ZF, FL_SF, FL_PF };
	bool sf_ne_of = !(flags & FL_SF) != !(flags & FL_OF);
	bool holds;
	if (cc < 12)
		holds = (flags & masks[cc / 2]) != 0;
	else if (cc < 14)
		holds = sf_ne_of;
	else
		holds = sf_ne_of || (flags & FL_ZF);
	return (cc & 1) ? !holds : holds;
}

// The interrupted kernel stack: the entry code leaves one free word below a kernel frame.
void emulate_push(struct pt_regs *regs, unsigned long value)
{
	regs->sp -= sizeof(unsigned long);
	*(unsigned long *)regs->sp = value;
}

unsigned long emulate_pop(struct pt_regs *regs)
{
	unsigned long v = *(unsigned long *)regs->sp;
	regs->sp += sizeof(unsigned long);
	return v;
}

struct poke_batch_entry *batch_lookup(uintptr_t site)
{
	s32 rel = rel_of((const void *)site);
	int lo = 0, hi = READ_ONCE(poke_batch.nr_entries) - 1;
	while (lo <= hi) {
		int mid = lo + (hi - lo) / 2;
		struct poke_batch_entry *e = &poke_batch.entries[mid];
		if (e->rel_addr == rel)
			return e;
		if (e->rel_addr < rel)
			lo = mid + 1;
		else
			hi = mid - 1;
	}
	return nullptr;
}

} // namespace

void poke_batch_add(void *addr, const void *bytes, size_t len, const void *emulate)
{
	WARN_ONCE(!addr, "text poke batch: null address\n");
	if (poke_batch.nr_entries == POKE_BATCH_MAX ||
	    (poke_batch.nr_entries &&
	     rel_of(addr) < poke_batch.entries[poke_batch.nr_entries - 1].rel_addr))
		poke_batch_finish();

	BUG_ON(len < 1 || len > 6);
	struct poke_batch_entry *e = &poke_batch.entries[poke_batch.nr_entries];
	__builtin_memset(e, 0, sizeof(*e));
	const u8 *newb = (const u8 *)bytes;
	if (len == 6)
		__builtin_memcpy(e->text, newb + 1, 5);
	else
		__builtin_memcpy(e->text, newb, len);
	e->rel_addr = rel_of(addr);
	e->len = (u8)len;

	const u8 *emu = emulate ? (const u8 *)emulate : newb;
	struct decoded_insn insn;
	BUG_ON(insn_decoder_init(&insn, emu, (int)len, INSN_MODE_KERN));
	u8 opcode = insn.opcode.bytes[0];
	if (opcode == 0x0f) {
		BUG_ON(insn.opcode.nbytes != 2 || insn.opcode.bytes[1] < 0x80 || insn.opcode.bytes[1] > 0x8f);
		opcode = (u8)(insn.opcode.bytes[1] - 0x10);
	}
	if (opcode == RET || opcode == JMP32 || opcode == JMP8) {
		for (size_t i = insn.length; i < len; i++)
			BUG_ON(emu[i] != INT3);
	} else {
		BUG_ON(insn.length != len);
	}

	switch (opcode) {
	case INT3:
	case RET:
		break;
	case CALL32:
	case JMP32:
	case JMP8:
	case 0x70 ... 0x7f:
		e->disp = insn.immediate1.value;
		break;
	default:
		if (len == 2 && __builtin_memcmp(emu, NOP2, 2) == 0) {
			opcode = JMP8;
		} else if (len == 5 && __builtin_memcmp(emu, NOP5, 5) == 0) {
			opcode = JMP32;
		} else {
			BUG();
		}
		e->disp = 0;
		break;
	}
	e->opcode = opcode;
	poke_batch.nr_entries++;
}

void poke_batch_finish(void)
{
	int nr = poke_batch.nr_entries;
	if (!nr)
		return;
	unsigned int cpu;
	// Published before the first breakpoint: a CPU that traps must find the batch.
	for_each_possible_cpu(cpu)
		atomic_set_release(&poke_batch_refs[cpu], 1);

	const u8 int3 = INT3;
	for (int i = 0; i < nr; i++) {
		struct poke_batch_entry *e = &poke_batch.entries[i];
		u8 *addr = entry_addr(e);
		e->old = *addr;
		kernel_text_write(addr, &int3, 1);
	}
	text_sync_all_cpus();

	bool wrote = false;
	for (int i = 0; i < nr; i++) {
		struct poke_batch_entry *e = &poke_batch.entries[i];
		if (e->len <= 1)
			continue;
		u8 *addr = entry_addr(e);
		if (e->len == 6)
			kernel_text_write(addr + 1, e->text, 5);
		else
			kernel_text_write(addr + 1, e->text + 1, e->len - 1u);
		wrote = true;
	}
	if (wrote)
		text_sync_all_cpus();

	wrote = false;
	for (int i = 0; i < nr; i++) {
		struct poke_batch_entry *e = &poke_batch.entries[i];
		u8 first = e->len == 6 ? 0x0f : e->text[0];
		// A breakpoint being installed stays: it belongs to its owner.
		if (first == INT3)
			continue;
		kernel_text_write(entry_addr(e), &first, 1);
		wrote = true;
	}
	if (wrote)
		text_sync_all_cpus();

	// Wait out handlers still reading the batch on other CPUs.
	for_each_possible_cpu(cpu) {
		if (!atomic_dec_and_test(&poke_batch_refs[cpu]))
			while (atomic_read(&poke_batch_refs[cpu]))
				cpu_relax();
	}
	poke_batch.nr_entries = 0;
}

void text_poke_single_sync(void *addr, const void *bytes, size_t len, const void *emulate)
{
	poke_batch_add(addr, bytes, len, emulate);
	poke_batch_finish();
}

int poke_breakpoint_handler(struct pt_regs *regs)
{
	if (user_mode(regs))
		return 0;
	atomic_t *ref = &poke_batch_refs[smp_processor_id()];
	if (!atomic_inc_not_zero(ref))
		return 0;

	int ret = 0;
	uintptr_t site = regs->ip - 1;
	struct poke_batch_entry *e;
	if (READ_ONCE(poke_batch.nr_entries) > 1)
		e = batch_lookup(site);
	else
		e = poke_batch.entries[0].rel_addr == rel_of((const void *)site) ? &poke_batch.entries[0] : nullptr;
	if (!e || e->opcode == INT3)
		goto out;

	{
		unsigned long next = site + e->len;
		switch (e->opcode) {
		case CALL32:
			emulate_push(regs, next);
			regs->ip = next + (unsigned long)e->disp;
			break;
		case JMP32:
		case JMP8:
			regs->ip = next + (unsigned long)e->disp;
			break;
		case RET:
			regs->ip = emulate_pop(regs);
			break;
		case 0x70 ... 0x7f:
			regs->ip = condition_holds(regs->flags, e->opcode & 15) ? next + (unsigned long)e->disp : next;
			break;
		default:
			BUG();
		}
	}
	ret = 1;
out:
	atomic_dec(ref);
	return ret;
}
