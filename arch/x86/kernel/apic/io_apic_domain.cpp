// The I/O APIC interrupt domains (one per I/O APIC, children of the vector domain) with the
// "IO-APIC" chip that programs the redirection entries, the mapping of firmware sources to
// interrupt numbers, and the boot set-up of symmetric I/O with its proof that IRQ 0 ticks.
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <asm/irq_vectors.h>
#include <asm/mpspec.h>
#include <asm/msr.h>
#include <asm/timer.h>
#include <asm/vector.h>
#include <zantor/bitops.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/irq.h>
#include <zantor/irqdesc.h>
#include <zantor/irqdomain.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/printk.h>
#include <zantor/slab.h>
#include <zantor/string.h>

u32 legacy_ioapic_irqs;

#define ioapic_verbose(...)                    \
	do {                                   \
		if (apic_verbosity)            \
			pr_info(__VA_ARGS__);  \
	} while (0)
extern unsigned int ioapic_misroute_count;

// A line driven by several pins is rare (the timer check's extra 8259 pin): a few slots do.
constexpr unsigned int IOAPIC_PINS_PER_IRQ = 4;
struct ioapic_irq_data {
	struct ioapic_pin_ref pins[IOAPIC_PINS_PER_IRQ];
	unsigned int nr_pins;
	struct ioapic_entry entry;  // cached; ioapic_register_lock
	u8 is_level;
	u8 active_low;
	u8 isa_irq;
	int count;
};

// The 8259's pin as the hardware had it at start-up (-1: none found).
static int i8259_apic = -1, i8259_pin = -1;

static struct ioapic_irq_data *ioapic_data_of(struct irq_data *d)
{
	return (struct ioapic_irq_data *)d->chip_data;
}

static void ioapic_pin_add(struct ioapic_irq_data *data, int apic, int pin)
{
	for (unsigned int i = 0; i < data->nr_pins; i++)
		if (data->pins[i].apic == apic && data->pins[i].pin == pin)
			return;
	if (data->nr_pins >= IOAPIC_PINS_PER_IRQ) {
		pr_err("Cannot allocate irq_pin_list (%d,%d,%d)\n", apic, pin, 0);
		return;
	}
	data->pins[data->nr_pins++] = { apic, pin };
}

static void ioapic_pin_remove(struct ioapic_irq_data *data, int apic, int pin)
{
	for (unsigned int i = 0; i < data->nr_pins; i++) {
		if (data->pins[i].apic == apic && data->pins[i].pin == pin) {
			data->pins[i] = data->pins[--data->nr_pins];
			return;
		}
	}
}

static void ioapic_write_all(struct ioapic_irq_data *data)
{
	for (unsigned int i = 0; i < data->nr_pins; i++)
		ioapic_write_entry((unsigned int)data->pins[i].apic, (unsigned int)data->pins[i].pin, data->entry);
}

// Only the low word changes: the mask bit.
static void ioapic_write_low_all(struct ioapic_irq_data *data, bool flush)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&ioapic_register_lock, flags);
	for (unsigned int i = 0; i < data->nr_pins; i++) {
		unsigned int idx = (unsigned int)data->pins[i].apic, pin = (unsigned int)data->pins[i].pin;
		ioapic_regs->write(idx, IOAPIC_REG_TABLE + 2 * pin, data->entry.lo);
		// A read pushes the posted write out before a level line's handler runs.
		if (flush)
			(void)ioapic_regs->read(idx, IOAPIC_REG_TABLE + 2 * pin);
	}
	raw_spin_unlock_irqrestore(&ioapic_register_lock, flags);
}

static void ioapic_entry_compose(struct ioapic_irq_data *data, const struct vector_cfg *cfg)
{
	u32 lo = (cfg->vector & 0xff) | (IOAPIC_DM_FIXED << 8);
	if (apic->flags & APIC_DRV_LOGICAL_DESTINATION)
		lo |= IOAPIC_ENTRY_DEST_LOGICAL;
	if (data->active_low)
		lo |= IOAPIC_ENTRY_ACTIVE_LOW;
	if (data->is_level)
		lo |= IOAPIC_ENTRY_LEVEL;
	lo |= data->entry.lo & IOAPIC_ENTRY_MASKED;
	data->entry.lo = lo;
	data->entry.hi = (cfg->dest_apicid & 0xff) << 24;
}

static void ioapic_chip_mask(struct irq_data *d)
{
	struct ioapic_irq_data *data = ioapic_data_of(d);
	data->entry.lo |= IOAPIC_ENTRY_MASKED;
	ioapic_write_low_all(data, data->is_level);
}

static void ioapic_chip_unmask(struct irq_data *d)
{
	struct ioapic_irq_data *data = ioapic_data_of(d);
	data->entry.lo &= ~IOAPIC_ENTRY_MASKED;
	ioapic_write_low_all(data, false);
}

// A legacy line leaves the PIC for good when it starts here; a request the PIC still held is
// reported so that the core replays it.
static unsigned int ioapic_chip_startup(struct irq_data *d)
{
	unsigned int was_pending = 0;
	if (d->irq < (unsigned int)legacy_pic->nr_legacy_irqs) {
		legacy_pic->mask(d->irq);
		if (legacy_pic->irq_pending(d->irq))
			was_pending = 1;
	}
	ioapic_chip_unmask(d);
	return was_pending;
}

static void ioapic_chip_ack_level(struct irq_data *d)
{
	struct ioapic_irq_data *data = ioapic_data_of(d);
	struct vector_cfg *cfg = irqd_cfg(d);
	unsigned int vector = cfg->vector;

	vector_chip_ack_edge(d->parent_data ? d->parent_data : d);
	// vector_chip_ack_edge sent the local EOI; a clear TMR bit means the local EOI was not
	// broadcast to the I/O APIC (the line arrived as edge), so end it at the pin by hand.
	u32 tmr = apic_read(apic_vector_reg(APIC_TMR, vector)) & apic_vector_bit(vector);
	if (!tmr) {
		__atomic_fetch_add(&ioapic_misroute_count, 1, __ATOMIC_RELAXED);
		for (unsigned int i = 0; i < data->nr_pins; i++)
			ioapic_pin_eoi((unsigned int)data->pins[i].apic, (unsigned int)data->pins[i].pin, vector);
	}
}

static int ioapic_chip_set_affinity(struct irq_data *d, const struct cpumask *mask, bool force)
{
	struct irq_data *parent = d->parent_data;
	int ret = parent->chip->irq_set_affinity(parent, mask, force);
	if (ret >= 0 && ret != IRQ_SET_MASK_OK_DONE) {
		struct ioapic_irq_data *data = ioapic_data_of(d);
		ioapic_entry_compose(data, irqd_cfg(d));
		ioapic_write_all(data);
	}
	return ret;
}

static int ioapic_chip_retrigger(struct irq_data *d)
{
	struct irq_data *parent = d->parent_data;
	return parent->chip->irq_retrigger(parent);
}

// A new trigger rewrites the pins and swaps the flow handler; called with the descriptor lock.
static int ioapic_chip_set_type(struct irq_data *d, unsigned int type)
{
	struct ioapic_irq_data *data = ioapic_data_of(d);
	if (!(type & IRQ_TYPE_SENSE_MASK))
		return IRQ_SET_MASK_OK_NOCOPY;
	data->is_level = (type & IRQ_TYPE_LEVEL_MASK) != 0;
	data->active_low = (type & (IRQ_TYPE_LEVEL_LOW | IRQ_TYPE_EDGE_FALLING)) != 0;
	data->entry.lo &= ~(IOAPIC_ENTRY_LEVEL | IOAPIC_ENTRY_ACTIVE_LOW);
	if (data->is_level)
		data->entry.lo |= IOAPIC_ENTRY_LEVEL;
	if (data->active_low)
		data->entry.lo |= IOAPIC_ENTRY_ACTIVE_LOW;
	if (irqd_is_activated(d))
		ioapic_write_all(data);
	struct irq_descriptor *desc = irq_descriptor_lookup(d->irq);
	desc->handle_irq = data->is_level ? handle_fasteoi_irq : handle_edge_irq;
	desc->name = data->is_level ? "fasteoi" : "edge";
	return IRQ_SET_MASK_OK;
}

// Active: remote IRR is set in one of the line's pins (a level interrupt not yet ended).
static int ioapic_chip_get_state(struct irq_data *d, enum irqchip_irq_state which, bool *state)
{
	if (which != IRQCHIP_STATE_ACTIVE)
		return -EINVAL;
	struct ioapic_irq_data *data = ioapic_data_of(d);
	*state = false;
	for (unsigned int i = 0; i < data->nr_pins; i++) {
		struct ioapic_entry e = ioapic_read_entry((unsigned int)data->pins[i].apic, (unsigned int)data->pins[i].pin);
		if (e.lo & IOAPIC_ENTRY_REMOTE_IRR)
			*state = true;
	}
	return 0;
}

static const struct irq_chip ioapic_chip = {
	.name = "IO-APIC",
	.irq_startup = ioapic_chip_startup,
	.irq_ack = vector_chip_ack_edge,
	.irq_mask = ioapic_chip_mask,
	.irq_unmask = ioapic_chip_unmask,
	.irq_eoi = ioapic_chip_ack_level,
	.irq_set_affinity = ioapic_chip_set_affinity,
	.irq_retrigger = ioapic_chip_retrigger,
	.irq_set_type = ioapic_chip_set_type,
	.irq_get_irqchip_state = ioapic_chip_get_state,
};

static int ioapic_domain_index(struct irq_domain *domain)
{
	return (int)(uintptr_t)domain->host_data;
}

static void ioapic_domain_free(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	struct irq_data *d = irq_domain_get_irq_data(domain, virq);
	if (d && d->chip_data) {
		struct ioapic_irq_data *data = ioapic_data_of(d);
		for (unsigned int i = 0; i < data->nr_pins; i++)
			ioapic_mask_entry((unsigned int)data->pins[i].apic, (unsigned int)data->pins[i].pin);
		if (virq < 32)
			legacy_ioapic_irqs &= ~(1u << virq);
		kfree(data);
		d->chip_data = nullptr;
	}
	irq_domain_free_irqs_parent(domain, virq, nr_irqs);
}

static int ioapic_domain_alloc(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs, void *arg)
{
	const auto *info = (const struct irq_alloc_request *)arg;
	if (nr_irqs != 1 || !info || info->type != X86_IRQ_ALLOC_TYPE_IOAPIC || info->ioapic_pin < 0)
		return -EINVAL;
	int idx = ioapic_domain_index(domain);
	if (irq_find_mapping(domain, (unsigned long)info->ioapic_pin))
		return -EEXIST;
	auto *data = (struct ioapic_irq_data *)kmalloc(sizeof(struct ioapic_irq_data), GFP_KERNEL);
	if (!data)
		return -ENOMEM;
	memset(data, 0, sizeof(*data));
	int ret = irq_domain_alloc_irqs_parent(domain, virq, 1, arg);
	if (ret < 0) {
		kfree(data);
		return ret;
	}
	if (info->ioapic_bits & IOAPIC_ALLOC_VALID) {
		data->is_level = (info->ioapic_bits & IOAPIC_ALLOC_LEVEL) != 0;
		data->active_low = (info->ioapic_bits & IOAPIC_ALLOC_ACTIVE_LOW) != 0;
	} else {
		data->is_level = 1;
		data->active_low = 1;
	}
	data->isa_irq = virq < (unsigned int)legacy_pic->nr_legacy_irqs;
	ioapic_pin_add(data, idx, info->ioapic_pin);
	// Level lines stay masked until started: an unhandled level would storm.
	data->entry.lo = data->is_level ? IOAPIC_ENTRY_MASKED : 0;

	unsigned long flags;
	local_irq_save(flags);
	irq_domain_set_info(domain, virq, (unsigned long)info->ioapic_pin, &ioapic_chip, data,
			    data->is_level ? handle_fasteoi_irq : handle_edge_irq, nullptr,
			    data->is_level ? "fasteoi" : "edge");
	if (data->is_level)
		irq_set_status_flags(virq, IRQ_LEVEL);
	else
		irq_clear_status_flags(virq, IRQ_LEVEL);
	if (data->isa_irq) {
		legacy_pic->mask(virq);
		legacy_ioapic_irqs |= 1u << virq;
	}
	local_irq_restore(flags);
	return 0;
}

static int ioapic_domain_activate(struct irq_domain *, struct irq_data *d, bool)
{
	struct ioapic_irq_data *data = ioapic_data_of(d);
	unsigned long flags;
	raw_spin_lock_irqsave(&ioapic_register_lock, flags);
	ioapic_entry_compose(data, irqd_cfg(d));
	raw_spin_unlock_irqrestore(&ioapic_register_lock, flags);
	ioapic_write_all(data);
	return 0;
}

static void ioapic_domain_deactivate(struct irq_domain *, struct irq_data *d)
{
	struct ioapic_irq_data *data = ioapic_data_of(d);
	for (unsigned int i = 0; i < data->nr_pins; i++)
		ioapic_mask_entry((unsigned int)data->pins[i].apic, (unsigned int)data->pins[i].pin);
}

static const struct irq_domain_ops ioapic_domain_ops = {
	.alloc = ioapic_domain_alloc,
	.free = ioapic_domain_free,
	.activate = ioapic_domain_activate,
	.deactivate = ioapic_domain_deactivate,
};

int ioapic_domain_create(int idx)
{
	struct ioapic_record *rec = &ioapic_table[idx];
	if (rec->cfg.type == IOAPIC_DOMAIN_INVALID)
		return 0;
	if (!x86_vector_domain)
		return -ENODEV;
	struct fwnode_handle *fn = __irq_domain_alloc_fwnode(IRQCHIP_FWNODE_NAMED_ID, rec->mp_record.apicid,
							     "IO-APIC", nullptr);
	if (!fn)
		return -ENOMEM;
	struct irq_domain_info info = {};
	info.fwnode = fn;
	info.domain_flags = IRQ_DOMAIN_FLAG_HIERARCHY;
	info.size = (unsigned int)rec->entry_count;
	info.hwirq_max = (unsigned long)rec->entry_count;
	info.ops = &ioapic_domain_ops;
	info.host_data = (void *)(uintptr_t)idx;
	info.parent = x86_vector_domain;
	struct irq_domain *d = irq_domain_instantiate(&info);
	if (IS_ERR_OR_NULL(d)) {
		irq_domain_free_fwnode(fn);
		return -ENOMEM;
	}
	rec->domain = d;
	return 0;
}

static bool source_is_isa(const struct mpc_intsrc *m)
{
	return test_bit(m->srcbus, mp_bus_not_pci);
}

static bool source_targets(const struct mpc_intsrc *m, int idx, int pin)
{
	return (m->dstapic == ioapic_table[idx].mp_record.apicid || m->dstapic == MP_APIC_ALL) &&
	       m->dstirq == pin;
}

// The I/O APIC pin that carries ISA IRQ irq as a source of the given type: index or -1.
static int isa_irq_pin_find(unsigned int irq, u8 type, int *apic)
{
	for (int i = 0; i < irq_source_count; i++) {
		const struct mpc_intsrc *m = &irq_source_table[i];
		if (m->irqtype != type || !source_is_isa(m) || m->srcbusirq != irq)
			continue;
		for (int idx = 0; idx < ioapic_count; idx++) {
			if (!ioapic_slot_used(idx))
				continue;
			if (m->dstapic == ioapic_table[idx].mp_record.apicid || m->dstapic == MP_APIC_ALL) {
				*apic = idx;
				return m->dstirq;
			}
		}
	}
	*apic = -1;
	return -1;
}

int ioapic_irq_pins(unsigned int irq, struct ioapic_pin_ref *pins, int max)
{
	struct irq_data *d = irq_get_irq_data(irq);
	if (!d || d->chip != &ioapic_chip || !d->chip_data)
		return -1;
	const struct ioapic_irq_data *data = ioapic_data_of(d);
	int n = 0;
	for (unsigned int i = 0; i < data->nr_pins && n < max; i++)
		pins[n++] = data->pins[i];
	return n;
}

// Serialises mapping and unmapping of pins (the domains' own locks nest inside).
static DEFINE_MUTEX(ioapic_mutex);

static void ioapic_request_fill(struct irq_alloc_request *info, int idx, int pin)
{
	info->type = X86_IRQ_ALLOC_TYPE_IOAPIC;
	info->ioapic_id = ioapic_table[idx].mp_record.apicid;
	info->ioapic_pin = pin;
	info->ioapic_node = -1;
}

// IRQ 0 on a pin no source names (the timer check): an ISA line, edge and active high.
static int ioapic_map_timer_pin(int idx, int pin)
{
	struct irq_domain *domain = (struct irq_domain *)ioapic_table[idx].domain;
	if (!domain)
		return -ENOSYS;
	struct irq_alloc_request info = {};
	ioapic_request_fill(&info, idx, pin);
	info.flags = X86_IRQ_ALLOC_LEGACY;
	info.ioapic_bits = IOAPIC_ALLOC_VALID;
	mutex_lock(&ioapic_mutex);
	int irq = __irq_domain_alloc_irqs(domain, 0, 1, -1, &info, true, nullptr);
	if (irq >= 0)
		ioapic_data_of(irq_get_irq_data((unsigned int)irq))->count++;
	mutex_unlock(&ioapic_mutex);
	return irq;
}

// A line already mapped may take another user only with the same trigger and polarity.
static bool ioapic_attributes_agree(unsigned int irq, const struct irq_alloc_request *info)
{
	if (!(info->ioapic_bits & IOAPIC_ALLOC_VALID))
		return true;
	const struct ioapic_irq_data *data = ioapic_data_of(irq_get_irq_data(irq));
	return data->is_level == ((info->ioapic_bits & IOAPIC_ALLOC_LEVEL) != 0) &&
	       data->active_low == ((info->ioapic_bits & IOAPIC_ALLOC_ACTIVE_LOW) != 0);
}

// The number a new mapping of a pin serving gsi asks for (-1: any), by the domain's type.
static int ioapic_number_for(int idx, u32 gsi)
{
	int nr_legacy = legacy_pic->nr_legacy_irqs;
	switch (ioapic_table[idx].cfg.type) {
	case IOAPIC_DOMAIN_STRICT:
		return (int)gsi;
	case IOAPIC_DOMAIN_DYNAMIC:
		return -1;
	case IOAPIC_DOMAIN_LEGACY:
		return !nr_legacy || gsi < (u32)nr_legacy ? (int)gsi : -1;
	default:
		pr_err("ioapic: unknown irqdomain type %d\n", (int)ioapic_table[idx].cfg.type);
		BUG();
	}
}

// Maps pin of I/O APIC idx (serving gsi) to its interrupt number. m is the pin's firmware source
// (or null); info (or null: m's) gives trigger and polarity. The number, or a negative errno.
static int ioapic_map_pin(u32 gsi, const struct mpc_intsrc *m, int idx, int pin, unsigned int flags,
			  const struct irq_alloc_request *req)
{
	struct irq_domain *domain = (struct irq_domain *)ioapic_table[idx].domain;
	if (!domain)
		return -ENOSYS;

	struct irq_alloc_request info = {};
	if (req) {
		info = *req;
	} else if (m) {
		info.ioapic_bits = IOAPIC_ALLOC_VALID;
		if (source_trigger_level(m))
			info.ioapic_bits |= IOAPIC_ALLOC_LEVEL;
		if (source_polarity_low(m))
			info.ioapic_bits |= IOAPIC_ALLOC_ACTIVE_LOW;
	}
	ioapic_request_fill(&info, idx, pin);

	int nr_legacy = legacy_pic->nr_legacy_irqs;
	int irq = -1;
	bool isa_legacy = false;
	if (m && source_is_isa(m)) {
		irq = m->srcbusirq;
		if (irq == PIC_CASCADE_IR)
			return -EINVAL;
		isa_legacy = irq < nr_legacy;
		// An ISA line keeps its number: a look-up needs no mapping.
		if (isa_legacy && !(flags & IOAPIC_MAP_ALLOC))
			return irq;
	}

	mutex_lock(&ioapic_mutex);
	int ret = (int)irq_find_mapping(domain, (unsigned long)pin);
	if (!(flags & IOAPIC_MAP_ALLOC)) {
		if (!ret)
			ret = -ENOENT;
	} else if (ret) {
		if (ioapic_attributes_agree((unsigned int)ret, &info))
			ioapic_data_of(irq_get_irq_data((unsigned int)ret))->count++;
		else
			ret = -EBUSY;
	} else {
		if (!m || !source_is_isa(m))
			irq = ioapic_number_for(idx, gsi);
		// Numbers of the legacy range have their descriptors from start-up.
		bool prealloc = irq >= 0 && irq < nr_legacy;
		if (prealloc)
			info.flags |= X86_IRQ_ALLOC_LEGACY;
		ret = __irq_domain_alloc_irqs(domain, irq, 1, -1, &info, prealloc, nullptr);
		if (ret >= 0)
			ioapic_data_of(irq_get_irq_data((unsigned int)ret))->count++;
	}
	mutex_unlock(&ioapic_mutex);
	if (ret < 0 || isa_legacy)
		return ret;
	return pirq_redirect((unsigned int)ret);
}

// The firmware source of type that names pin of I/O APIC idx, or null.
static const struct mpc_intsrc *ioapic_source_of_pin(int idx, int pin, u8 type)
{
	for (int i = 0; i < irq_source_count; i++) {
		const struct mpc_intsrc *m = &irq_source_table[i];
		if (m->irqtype == type && source_targets(m, idx, pin))
			return m;
	}
	return nullptr;
}

int ioapic_map_gsi(u32 gsi, unsigned int flags, const struct irq_alloc_request *info)
{
	int idx = ioapic_of_gsi(gsi);
	if (idx < 0) {
		pr_warn("can't find IOAPIC for GSI %d\n", (int)gsi);
		return -ENODEV;
	}
	int pin = ioapic_pin_of_gsi(idx, gsi);
	if (pin < 0)
		return -ENODEV;
	const struct mpc_intsrc *m = ioapic_source_of_pin(idx, pin, MP_INT);
	if ((flags & IOAPIC_MAP_CHECK) && !m)
		return -ENODEV;
	return ioapic_map_pin(gsi, m, idx, pin, flags, info);
}

void ioapic_unmap_irq(unsigned int irq)
{
	struct irq_data *d = irq_get_irq_data(irq);
	if (!d || !d->domain || d->domain->ops != &ioapic_domain_ops)
		return;
	mutex_lock(&ioapic_mutex);
	struct ioapic_irq_data *data = ioapic_data_of(d);
	if (data && !data->isa_irq && data->count > 0 && --data->count == 0)
		irq_domain_free_irqs(irq, 1);
	mutex_unlock(&ioapic_mutex);
}

int ioapic_gsi_attributes(u32 gsi, bool *level, bool *active_low)
{
	if (ioapic_support_off)
		return -ENODEV;
	int idx = ioapic_of_gsi(gsi);
	if (idx < 0)
		return -ENODEV;
	const struct mpc_intsrc *m = ioapic_source_of_pin(idx, ioapic_pin_of_gsi(idx, gsi), MP_INT);
	if (!m)
		return -ENODEV;
	*level = source_trigger_level(m);
	*active_low = source_polarity_low(m);
	return 0;
}

// The I/O APIC a source names (0xFF: the first one), or -1.
static int ioapic_of_source(const struct mpc_intsrc *m)
{
	for (int idx = 0; idx < ioapic_count; idx++)
		if (ioapic_slot_used(idx) && (m->dstapic == ioapic_table[idx].mp_record.apicid || m->dstapic == MP_APIC_ALL))
			return idx;
	return -1;
}

int IO_APIC_get_PCI_irq_vector(int bus, int slot, int pin)
{
	if (!irq_source_count)
		return -1;
	if (apic_verbosity > 1)
		pr_debug("Querying PCI -> IRQ mapping bus:%d, slot:%d, pin:%d.\n", bus, slot, pin);
	if (bus < 0 || bus >= (int)MAX_MP_BUSSES || !test_bit((unsigned int)bus, mp_bus_known) ||
	    test_bit((unsigned int)bus, mp_bus_not_pci)) {
		pr_info("PCI BIOS passed nonexistent PCI bus %d!\n", bus);
		return -1;
	}
	const struct mpc_intsrc *best = nullptr;
	int best_idx = -1;
	for (int i = 0; i < irq_source_count; i++) {
		const struct mpc_intsrc *m = &irq_source_table[i];
		if (m->srcbus != bus || m->irqtype != MP_INT || ((m->srcbusirq >> 2) & 0x1f) != slot)
			continue;
		int idx = ioapic_of_source(m);
		if (idx < 0 || m->dstirq >= ioapic_table[idx].entry_count)
			continue;
		// A legacy line that stayed on the 8259 is not this device's.
		int irq = ioapic_map_pin(ioapic_table[idx].gsi_first + m->dstirq, m, idx, m->dstirq, 0, nullptr);
		if (irq > 0 && irq < legacy_pic->nr_legacy_irqs && !(legacy_ioapic_irqs & (1u << irq)))
			continue;
		if ((m->srcbusirq & 3) == pin) {
			best = m;
			best_idx = idx;
			break;
		}
		if (!best) {
			best = m;
			best_idx = idx;
		}
	}
	if (!best)
		return -1;
	int irq = ioapic_map_pin(ioapic_table[best_idx].gsi_first + best->dstirq, best, best_idx, best->dstirq,
				 IOAPIC_MAP_ALLOC, nullptr);
	return irq < 0 ? -1 : irq;
}

// Removal of a hot-added I/O APIC: refused while any of its pins carries a line with users.
int ioapic_unregister(u32 gsi_base)
{
	int idx = -1;
	for (int i = 0; i < ioapic_count && idx < 0; i++)
		if (ioapic_slot_used(i) && ioapic_table[i].gsi_first == gsi_base)
			idx = i;
	if (idx < 0)
		return -ENODEV;
	struct irq_domain *domain = (struct irq_domain *)ioapic_table[idx].domain;
	// No pin may be mapped between the check and the removal.
	mutex_lock(&ioapic_mutex);
	if (domain) {
		for (int pin = 0; pin < ioapic_table[idx].entry_count; pin++) {
			unsigned int irq = irq_find_mapping(domain, (unsigned long)pin);
			if (!irq)
				continue;
			const struct ioapic_irq_data *data = ioapic_data_of(irq_get_irq_data(irq));
			if (data && data->count) {
				mutex_unlock(&ioapic_mutex);
				pr_warn("pin%d on IOAPIC%d is still in use.\n", pin, idx);
				return -EBUSY;
			}
		}
		struct fwnode_handle *fn = domain->fwnode;
		irq_domain_remove(domain);
		irq_domain_free_fwnode(fn);
	}
	ioapic_slot_release(idx);
	mutex_unlock(&ioapic_mutex);
	return 0;
}

static void ioapic_map_sources(void)
{
	ioapic_verbose("Init IO_APIC IRQs\n");
	for (int idx = 0; idx < ioapic_count; idx++) {
		for (int pin = 0; pin < ioapic_table[idx].entry_count; pin++) {
			const struct mpc_intsrc *src = nullptr;
			for (int i = 0; i < irq_source_count; i++) {
				const struct mpc_intsrc *m = &irq_source_table[i];
				if (m->irqtype == MP_INT && source_targets(m, idx, pin)) {
					src = m;
					break;
				}
			}
			if (!src) {
				ioapic_verbose("apic %d pin %d not connected\n", ioapic_table[idx].mp_record.apicid, pin);
				continue;
			}
			int ret = ioapic_map_pin(ioapic_table[idx].gsi_first + (u32)pin, src, idx, pin, IOAPIC_MAP_ALLOC,
						 nullptr);
			if (ret < 0 && ret != -EINVAL)
				pr_warn("IOAPIC[%d]: pin %d not mapped: %d\n", idx, pin, ret);
		}
	}
}

void ioapic_early_enable(void)
{
	for (int idx = 0; idx < ioapic_count && i8259_pin < 0; idx++) {
		for (int pin = 0; pin < ioapic_table[idx].entry_count; pin++) {
			struct ioapic_entry e = ioapic_read_entry((unsigned int)idx, (unsigned int)pin);
			if (!(e.lo & IOAPIC_ENTRY_MASKED) && ioapic_entry_delivery(e) == IOAPIC_DM_EXTINT) {
				i8259_apic = idx;
				i8259_pin = pin;
				break;
			}
		}
	}
	int apic2;
	int pin2 = isa_irq_pin_find(0, MP_EXTINT, &apic2);
	if (pin2 != -1 && i8259_pin == -1)
		pr_warn("ExtINT not setup in hardware but reported by MP table\n");
	else if (pin2 != -1 && i8259_pin != -1 && (pin2 != i8259_pin || apic2 != i8259_apic))
		pr_warn("ExtINT in hardware and MP table differ\n");
	if (i8259_pin == -1) {
		i8259_apic = apic2;
		i8259_pin = pin2;
	}
	ioapic_clear_all();
}

// IRQ 0 ticks when jiffies moves past start + 4 within 40,000,000 TSC cycles (or the delay
// loop's equivalent without a TSC). Interrupts are on while waiting.
static bool timer_tick_works(void)
{
	unsigned long start = jiffies;
	local_irq_enable();
	if (boot_cpu_has(X86_FEATURE_TSC)) {
		u64 end = rdtsc_read() + 40000000ull;
		while (rdtsc_read() < end && !time_after(jiffies, start + 4))
			cpu_relax();
	} else {
		for (unsigned int b = 1; b <= 11 && !time_after(jiffies, start + 4); b++)
			__delay((1ul << b) * 10000000ul / 1000);
	}
	local_irq_disable();
	return time_after(jiffies, start + 4);
}

static struct timer_check_pins timer_pins;

// IRQ 0's I/O APIC data, or null while the line is not on an I/O APIC.
static struct ioapic_irq_data *timer_ioapic_data(void)
{
	struct irq_data *d = irq_get_irq_data(0);
	return d && d->chip == &ioapic_chip ? ioapic_data_of(d) : nullptr;
}

static void timer_irq_restart(void)
{
	struct irq_data *d = irq_get_irq_data(0);
	irq_domain_deactivate_irq(d);
	if (irq_domain_activate_irq(d, false))
		pr_err("IRQ 0: activation failed\n");
}

static void timer_pin1_route(void)
{
	struct irq_data *d = irq_get_irq_data(0);
	if (d->domain != ioapic_table[timer_pins.apic1].domain) {
		int ret = ioapic_map_timer_pin(timer_pins.apic1, timer_pins.pin1);
		if (ret < 0)
			return;
	}
	struct ioapic_irq_data *data = timer_ioapic_data();
	if (data && data->is_level)
		ioapic_chip_unmask(d);
	timer_irq_restart();
	if (data && !data->is_level)
		ioapic_chip_unmask(d);
}

static void timer_pin1_clear(void)
{
	ioapic_pin_clear((unsigned int)timer_pins.apic1, (unsigned int)timer_pins.pin1);
}

static void timer_pic_route(void)
{
	struct ioapic_irq_data *data = timer_ioapic_data();
	if (data)
		ioapic_pin_add(data, timer_pins.apic2, timer_pins.pin2);
	timer_irq_restart();
	legacy_pic->unmask(0);
}

static void timer_pic_unroute(void)
{
	legacy_pic->mask(0);
	ioapic_pin_clear((unsigned int)timer_pins.apic2, (unsigned int)timer_pins.pin2);
	struct ioapic_irq_data *data = timer_ioapic_data();
	if (data)
		ioapic_pin_remove(data, timer_pins.apic2, timer_pins.pin2);
}

static void lapic_line_ack(struct irq_data *)
{
	apic_eoi();
}

static const struct irq_chip lapic_line_chip = {
	.name = "local-APIC",
	.irq_ack = lapic_line_ack,
};

static unsigned int timer_vector(void)
{
	struct vector_cfg *cfg = irqd_cfg(irq_get_irq_data(0));
	return cfg ? cfg->vector : ISA_IRQ_VECTOR(0);
}

static void timer_virtual_wire_route(void)
{
	irq_set_chip_and_handler_name(0, &lapic_line_chip, handle_edge_irq, "edge");
	apic_write(APIC_LVT0, APIC_DM_FIXED | timer_vector());
	legacy_pic->unmask(0);
}

static void timer_virtual_wire_unroute(void)
{
	legacy_pic->mask(0);
	apic_write(APIC_LVT0, APIC_LVT_MASKED | timer_vector());
}

// The ExtINT logic of some chipsets only works after an ExtINT message went through an I/O APIC
// pin: route the RTC's pin as ExtINT and let the RTC tick about a second.
static void unlock_extint_logic(void)
{
	int idx;
	int pin = isa_irq_pin_find(8, MP_INT, &idx);
	if (pin == -1) {
		WARN_ONCE(1, "Cannot find the RTC's pin\n");
		return;
	}
	struct ioapic_entry saved = ioapic_read_entry((unsigned int)idx, (unsigned int)pin);
	ioapic_pin_clear((unsigned int)idx, (unsigned int)pin);
	struct ioapic_entry e = {};
	e.lo = (IOAPIC_DM_EXTINT << 8) | (saved.lo & IOAPIC_ENTRY_ACTIVE_LOW);
	e.hi = (apic->dest_apicid_of_cpu(0) & 0xff) << 24;
	ioapic_write_entry((unsigned int)idx, (unsigned int)pin, e);

	outb(0x0b, 0x70);
	u8 save_b = inb(0x71);
	outb(0x0a, 0x70);
	u8 save_a = inb(0x71);
	outb(0x0a, 0x70);
	outb((u8)((save_a & 0xf0) | 6), 0x71);
	outb(0x0b, 0x70);
	outb((u8)(save_b | 0x40), 0x71);
	for (int i = 100; i > 0;) {
		udelay(10000);
		outb(0x0c, 0x70);
		if (inb(0x71) & 0x40)
			i -= 10;
		i -= 10;
	}
	outb(0x0a, 0x70);
	outb(save_a, 0x71);
	outb(0x0b, 0x70);
	outb(save_b, 0x71);
	ioapic_pin_clear((unsigned int)idx, (unsigned int)pin);
	ioapic_write_entry((unsigned int)idx, (unsigned int)pin, saved);
}

static void timer_extint_route(void)
{
	legacy_pic->init(0);
	legacy_pic->make_irq(0);
	apic_write(APIC_LVT0, APIC_DM_EXTINT);
	unlock_extint_logic();
}

static const struct timer_check_ops native_timer_check_ops = {
	.tick_works = timer_tick_works,
	.pin1_route = timer_pin1_route,
	.pin1_clear = timer_pin1_clear,
	.pic_route = timer_pic_route,
	.pic_unroute = timer_pic_unroute,
	.virtual_wire_route = timer_virtual_wire_route,
	.virtual_wire_unroute = timer_virtual_wire_unroute,
	.extint_route = timer_extint_route,
};

static void timer_check(void)
{
	unsigned long flags;
	local_irq_save(flags);
	legacy_pic->mask(0);
	apic_write(APIC_LVT0, APIC_LVT_MASKED | APIC_DM_EXTINT);
	legacy_pic->init(1);
	timer_pins.pin1 = isa_irq_pin_find(0, MP_INT, &timer_pins.apic1);
	timer_pins.apic2 = i8259_apic;
	timer_pins.pin2 = i8259_pin;
	ioapic_verbose("..TIMER: vector=0x%02X apic1=%d pin1=%d apic2=%d pin2=%d\n", timer_vector(),
		     timer_pins.apic1, timer_pins.pin1, timer_pins.apic2, timer_pins.pin2);
	(void)timer_check_run(&native_timer_check_ops, &timer_pins);
	local_irq_restore(flags);
}

void ioapic_setup(void)
{
	ioapic_verbose("ENABLING IO-APIC IRQs\n");
	for (int idx = 0; idx < ioapic_count; idx++) {
		int ret = ioapic_domain_create(idx);
		if (ret)
			pr_err("IOAPIC[%d]: no interrupt domain (%d)\n", idx, ret);
	}
	ioapic_initialized = true;
	ioapic_fix_mp_ids();
	ioapic_map_sources();
	if (global_clock_event)
		timer_check();
	ioapic_print_all();
}
