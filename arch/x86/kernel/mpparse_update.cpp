// The late rewrite of the firmware's MP table ("update_mptable", "alloc_mptable"): the vectored
// level/low interrupt sources of the table are replaced by the source records the interrupt
// code holds, in place or in a newly reserved copy that the floating pointer then names.
#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <zantor/bug.h>
#include <zantor/cmdline.h>
#include <zantor/hexdump.h>
#include <zantor/init.h>
#include <zantor/printk.h>
#include <zantor/string.h>

bool update_mptable_enabled;
bool alloc_mptable_enabled;
size_t new_table_length = 4096;
phys_addr_t new_table_phys;

constexpr unsigned int MAX_SPARE_SLOTS = 20;
constexpr u16 LEVEL_LOW_FLAGS = 0x000f;

static int __init update_mptable_option(char *)
{
	update_mptable_enabled = true;
	return 0;
}
early_param("update_mptable", update_mptable_option);

static int __init alloc_mptable_option(char *arg)
{
	update_mptable_enabled = true;
	alloc_mptable_enabled = true;
	if (arg && *arg)
		new_table_length = (size_t)memparse(arg, &arg);
	return 0;
}
early_param("alloc_mptable", alloc_mptable_option);

void __init mp_table_alloc_new(void)
{
	if (alloc_mptable_enabled)
		new_table_phys = mp_phys->alloc_reserved(new_table_length, 4);
}

static u8 bytes_sum(const u8 *p, size_t len)
{
	u8 sum = 0;
	while (len--)
		sum = (u8)(sum + *p++);
	return sum;
}

// Only vectored sources that are level-triggered and active low take part.
static bool source_takes_part(const struct mpc_intsrc *m)
{
	return m->irqtype == MP_INT && m->irqflag == LEVEL_LOW_FLAGS;
}

static void source_print(const char *prefix, const struct mpc_intsrc *m)
{
	if (!apic_verbosity)
		return;
	pr_info("%sInt: type %d, pol %d, trig %d, bus %02x, IRQ %02x, APIC ID %x, APIC INT %02x\n", prefix,
		m->irqtype, mp_irq_polarity(m), mp_irq_trigger(m), m->srcbus, m->srcbusirq, m->dstapic, m->dstirq);
}

static int source_record_match(const struct mpc_intsrc *m)
{
	for (int i = 0; i < irq_source_count; i++) {
		const struct mpc_intsrc *r = &irq_source_table[i];
		if (source_takes_part(r) && r->srcbus == m->srcbus && r->srcbusirq == m->srcbusirq)
			return i;
	}
	return -1;
}

// The table at mpc may grow up to room bytes (0: no room beyond its length).
static void replace_sources(struct mpc_table *mpc, size_t room)
{
	bool claimed[MAX_IRQ_SOURCES] = {};
	struct mpc_intsrc *spare[MAX_SPARE_SLOTS];
	unsigned int nr_spare = 0;
	u8 *base = (u8 *)mpc;

	pr_info("mpc_length %x\n", mpc->length);
	for (size_t count = sizeof(*mpc); count < mpc->length;) {
		u8 type = base[count];
		size_t size = type == MP_PROCESSOR ? sizeof(struct mpc_cpu) : 8;
		if (type > MP_LINTSRC || size > mpc->length - count) {
			pr_err("Your mptable is wrong, contact your HW vendor!\n");
			pr_cont("type %x\n", type);
			print_hex_dump(KERN_ERR, "  ", 1, 16, 1, mpc, mpc->length, true);
			return;
		}
		if (type == MP_INTSRC) {
			auto *m = (struct mpc_intsrc *)(base + count);
			source_print("OLD ", m);
			if (source_takes_part(m)) {
				int idx = source_record_match(m);
				if (idx >= 0 && !claimed[idx]) {
					claimed[idx] = true;
					*m = irq_source_table[idx];
					source_print("NEW ", m);
				} else if (nr_spare < MAX_SPARE_SLOTS) {
					spare[nr_spare++] = m;
				}
			}
		}
		count += size;
	}

	for (int i = 0; i < irq_source_count; i++) {
		const struct mpc_intsrc *r = &irq_source_table[i];
		if (!source_takes_part(r) || claimed[i])
			continue;
		if (nr_spare) {
			struct mpc_intsrc *slot = spare[--nr_spare];
			if (apic_verbosity)
				pr_info("*NEW* found\n");
			*slot = *r;
			source_print("", slot);
		} else if (room && mpc->length + sizeof(*r) <= room) {
			memcpy(base + mpc->length, r, sizeof(*r));
			source_print("", (const struct mpc_intsrc *)(base + mpc->length));
			mpc->length = (u16)(mpc->length + sizeof(*r));
		} else {
			WARN(1, "update_mptable: No spare slots (length: %x)\n", (unsigned int)(mpc->length + sizeof(*r)));
			return;
		}
	}
}

static bool table_is_writable(struct mpc_table *mpc)
{
	mpc->checksum = 0;
	u8 with_zero = bytes_sum((const u8 *)mpc, mpc->length);
	mpc->checksum = 0xff;
	return bytes_sum((const u8 *)mpc, mpc->length) != with_zero;
}

int mp_table_update(void)
{
	if (!update_mptable_enabled || !mpf_present)
		return 0;
	auto *mpf = (struct mpf_intel *)mp_phys->map(mpf_address, sizeof(struct mpf_intel));
	if (!mpf) {
		pr_err("MPTABLE: mpf early_memremap() failed\n");
		return 0;
	}
	u32 physptr = mpf->physptr;
	if (mpf->feature1 || !physptr)
		goto unmap_mpf;
	{
		const auto *head = (const struct mpc_table *)mp_phys->map(physptr, sizeof(struct mpc_table));
		if (!head) {
			pr_err("MPTABLE: mpc early_memremap() failed\n");
			goto unmap_mpf;
		}
		size_t length = head->length < sizeof(struct mpc_table) ? sizeof(struct mpc_table) : head->length;
		mp_phys->unmap(head, sizeof(struct mpc_table));
		auto *mpc = (struct mpc_table *)mp_phys->map(physptr, length);
		if (!mpc) {
			pr_err("MPTABLE: mpc early_memremap() failed\n");
			goto unmap_mpf;
		}
		if (mp_table_header_check(mpc)) {
			mp_phys->unmap(mpc, length);
			goto unmap_mpf;
		}
		pr_info("mpf: %llx\n", (unsigned long long)mpf_address);
		pr_info("physptr: %x\n", physptr);

		if (new_table_phys && mpc->length > new_table_length) {
			new_table_phys = 0;
			pr_info("mpc_new_length is %ld, please use alloc_mptable=8k\n", (long)new_table_length);
		}
		struct mpc_table *work = mpc;
		size_t room = 0;
		if (!new_table_phys) {
			if (!table_is_writable(mpc)) {
				pr_info("mpc is readonly, please try alloc_mptable instead\n");
				mp_phys->unmap(mpc, length);
				goto unmap_mpf;
			}
			pr_info("use in-position replacing\n");
		} else {
			work = (struct mpc_table *)mp_phys->map(new_table_phys, new_table_length);
			if (!work) {
				pr_err("MPTABLE: new mpc early_memremap() failed\n");
				mp_phys->unmap(mpc, length);
				goto unmap_mpf;
			}
			mpf->physptr = (u32)new_table_phys;
			memcpy(work, mpc, mpc->length);
			mpf->checksum = 0;
			mpf->checksum = (u8)-bytes_sum((const u8 *)mpf, sizeof(*mpf));
			pr_info("physptr new: %x\n", (u32)new_table_phys);
			room = new_table_length;
		}
		replace_sources(work, room);
		work->checksum = 0;
		work->checksum = (u8)-bytes_sum((const u8 *)work, work->length);
		if (work != mpc)
			mp_phys->unmap(work, new_table_length);
		mp_phys->unmap(mpc, length);
	}
unmap_mpf:
	mp_phys->unmap(mpf, sizeof(*mpf));
	return 0;
}

static int __init mp_table_update_late(void)
{
	return mp_table_update();
}
late_initcall(mp_table_update_late);
