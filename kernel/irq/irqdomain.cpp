// Interrupt domains: creation and naming, the domain list and the default domain, firmware
// specifier look-up and translation, linear and radix reverse maps, simple mappings, and the
// allocation, activation and freeing of hierarchical interrupts with hierarchy trimming.
#include <zantor/bug.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/irq_alloc.h>
#include <zantor/interrupt.h>
#include <zantor/irqdesc.h>
#include <zantor/irqdomain.h>
#include <zantor/kasprintf.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/rcupdate.h>
#include <zantor/slab.h>
#include <zantor/string.h>

#include "internals.h"

static LIST_HEAD(irq_domain_list);  // irq_domain_mutex
static DEFINE_MUTEX(irq_domain_mutex);
static struct irq_domain *irq_default_domain;  // irq_domain_mutex for writers
static int unknown_domains;                    // irq_domain_mutex

// The chip value that marks where a hierarchy is trimmed.
static const struct irq_chip *const hierarchy_marker = (const struct irq_chip *)ERR_PTR(-ENOTCONN);

// Interrupt-controller firmware nodes: made here, so recognised by membership of this list.
struct irqchip_fwid {
	struct list_head link;  // irq_domain_mutex
	unsigned int type;
	char *name;
	phys_addr_t *pa;
};
static LIST_HEAD(irqchip_fwids);

static struct irqchip_fwid *to_fwid(const struct fwnode_handle *fwnode)
{
	struct irqchip_fwid *fwid;

	if (!fwnode)
		return nullptr;
	list_for_each_entry(fwid, &irqchip_fwids, link)
		if ((const void *)fwid == (const void *)fwnode)
			return fwid;
	return nullptr;
}

bool is_fwnode_irqchip(const struct fwnode_handle *fwnode)
{
	mutex_lock(&irq_domain_mutex);
	bool ret = to_fwid(fwnode) != nullptr;
	mutex_unlock(&irq_domain_mutex);
	return ret;
}

struct fwnode_handle *__irq_domain_alloc_fwnode(unsigned int type, int id, const char *name, phys_addr_t *pa)
{
	auto *fwid = (struct irqchip_fwid *)irq_zalloc(sizeof(struct irqchip_fwid));
	if (!fwid)
		return nullptr;
	switch (type) {
	case IRQCHIP_FWNODE_NAMED:
		fwid->name = kasprintf(GFP_KERNEL, "%s", name);
		break;
	case IRQCHIP_FWNODE_NAMED_ID:
		fwid->name = kasprintf(GFP_KERNEL, "%s-%d", name, id);
		break;
	default:
		fwid->name = kasprintf(GFP_KERNEL, "irqchip@%pa", pa);
		break;
	}
	if (!fwid->name) {
		irq_free(fwid);
		return nullptr;
	}
	fwid->type = type;
	fwid->pa = pa;
	mutex_lock(&irq_domain_mutex);
	list_add(&fwid->link, &irqchip_fwids);
	mutex_unlock(&irq_domain_mutex);
	return (struct fwnode_handle *)fwid;
}

void irq_domain_free_fwnode(struct fwnode_handle *fwnode)
{
	if (!fwnode)
		return;
	mutex_lock(&irq_domain_mutex);
	struct irqchip_fwid *fwid = to_fwid(fwnode);
	if (!WARN_ON(!fwid))
		list_del(&fwid->link);
	mutex_unlock(&irq_domain_mutex);
	if (fwid) {
		irq_free(fwid->name);
		irq_free(fwid);
	}
}

// Names the domain; irq_domain_mutex held for the counter.
static int irq_domain_set_name(struct irq_domain *domain, const struct irq_domain_info *info)
{
	enum irq_domain_bus_token token = info->bus_token;
	struct irqchip_fwid *fwid = to_fwid(info->fwnode);
	char *name;

	if (fwid) {
		if (info->name_suffix)
			return -EINVAL;
		if (fwid->type == IRQCHIP_FWNODE_REAL && !token) {
			domain->name = fwid->name;
			return 0;
		}
		name = token ? kasprintf(GFP_KERNEL, "%s-%d", fwid->name, token) : kasprintf(GFP_KERNEL, "%s", fwid->name);
	} else {
		if (info->fwnode)
			pr_err("irq: Invalid fwnode type for irqdomain\n");
		int n = ++unknown_domains;
		name = token ? kasprintf(GFP_KERNEL, "unknown-%d-%d", n, token) : kasprintf(GFP_KERNEL, "unknown-%d", n);
	}
	if (!name)
		return -ENOMEM;
	domain->name = name;
	domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	return 0;
}

static void irq_domain_free(struct irq_domain *domain)
{
	if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
		irq_free(domain->name);
	irq_free(domain);
}

static struct irq_domain *irq_domain_create(const struct irq_domain_info *info)
{
	if (WARN_ON(info->direct_max))
		return (struct irq_domain *)ERR_PTR(-EINVAL);
	auto *domain = (struct irq_domain *)kzalloc(sizeof(struct irq_domain) + info->size * sizeof(struct irq_data *),
						    GFP_KERNEL);
	if (!domain)
		return (struct irq_domain *)ERR_PTR(-ENOMEM);

	mutex_lock(&irq_domain_mutex);
	int err = irq_domain_set_name(domain, info);
	mutex_unlock(&irq_domain_mutex);
	if (err) {
		irq_free(domain);
		return (struct irq_domain *)ERR_PTR(err);
	}
	domain->fwnode = info->fwnode;
	INIT_RADIX_TREE(&domain->revmap_tree, GFP_KERNEL);
	domain->ops = info->ops;
	domain->host_data = info->host_data;
	domain->bus_token = info->bus_token;
	domain->hwirq_max = info->hwirq_max;
	domain->revmap_size = info->size;
	mutex_init(&domain->mutex);
	domain->root = domain;
	if (domain->ops && domain->ops->alloc)
		domain->flags |= IRQ_DOMAIN_FLAG_HIERARCHY;
	domain->flags |= info->domain_flags;
	domain->exit = info->exit;
	domain->dev = info->dev;
	if (info->parent) {
		domain->parent = info->parent;
		domain->root = info->parent->root;
	}
	return domain;
}

static void irq_domain_publish(struct irq_domain *domain)
{
	mutex_lock(&irq_domain_mutex);
	list_add(&domain->link, &irq_domain_list);
	mutex_unlock(&irq_domain_mutex);
}

static struct irq_domain *__irq_domain_instantiate(const struct irq_domain_info *info, bool cond_alloc_descs,
						    bool force_associate)
{
	struct irq_domain *domain = irq_domain_create(info);

	if (IS_ERR(domain))
		return domain;
	if (info->dgc_info) {
		irq_domain_free(domain);
		return (struct irq_domain *)ERR_PTR(-EINVAL);
	}
	if (info->init) {
		int err = info->init(domain);
		if (err) {
			irq_domain_free(domain);
			return (struct irq_domain *)ERR_PTR(err);
		}
	}
	irq_domain_publish(domain);

	if (cond_alloc_descs && info->virq_base > 0) {
		if (irq_alloc_descs((int)info->virq_base, info->virq_base, info->size, 0) < 0)
			pr_info("irq: Cannot allocate irq_descs @ IRQ%d, assuming pre-allocated\n", info->virq_base);
	}
	if (force_associate || info->virq_base)
		irq_domain_associate_many(domain, info->virq_base, info->hwirq_base, (int)(info->size - info->hwirq_base));
	return domain;
}

struct irq_domain *irq_domain_instantiate(const struct irq_domain_info *info)
{
	return __irq_domain_instantiate(info, false, false);
}

struct irq_domain *irq_domain_create_simple(struct fwnode_handle *fwnode, unsigned int size, unsigned int first_irq,
					    const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain_info info = {};
	info.fwnode = fwnode;
	info.size = size;
	info.hwirq_max = size;
	info.virq_base = first_irq;
	info.ops = ops;
	info.host_data = host_data;
	struct irq_domain *domain = __irq_domain_instantiate(&info, true, false);
	return IS_ERR(domain) ? nullptr : domain;
}

struct irq_domain *irq_domain_create_legacy(struct fwnode_handle *fwnode, unsigned int size, unsigned int first_irq,
					    unsigned int first_hwirq, const struct irq_domain_ops *ops,
					    void *host_data)
{
	struct irq_domain_info info = {};
	info.fwnode = fwnode;
	info.size = first_hwirq + size;
	info.hwirq_max = first_hwirq + size;
	info.hwirq_base = first_hwirq;
	info.virq_base = first_irq;
	info.ops = ops;
	info.host_data = host_data;
	struct irq_domain *domain = __irq_domain_instantiate(&info, false, true);
	return IS_ERR(domain) ? nullptr : domain;
}

void irq_domain_remove(struct irq_domain *domain)
{
	if (domain->exit)
		domain->exit(domain);
	mutex_lock(&irq_domain_mutex);
	u32 index = 0;
	WARN_ON(xa_find(&domain->revmap_tree, &index, ~0u, XA_PRESENT));
	list_del(&domain->link);
	if (irq_default_domain == domain)
		irq_default_domain = nullptr;
	mutex_unlock(&irq_domain_mutex);
	irq_domain_free(domain);
}

void irq_domain_update_bus_token(struct irq_domain *domain, enum irq_domain_bus_token bus_token)
{
	if (domain->bus_token == bus_token)
		return;
	mutex_lock(&irq_domain_mutex);
	domain->bus_token = bus_token;
	char *name = kasprintf(GFP_KERNEL, "%s-%d", domain->name, bus_token);
	if (name) {
		if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
			irq_free(domain->name);
		domain->name = name;
		domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	}
	mutex_unlock(&irq_domain_mutex);
}

void irq_set_default_domain(struct irq_domain *domain)
{
	mutex_lock(&irq_domain_mutex);
	irq_default_domain = domain;
	mutex_unlock(&irq_domain_mutex);
}

struct irq_domain *irq_get_default_domain(void)
{
	return READ_ONCE(irq_default_domain);
}

struct irq_domain *irq_find_matching_fwspec(struct irq_fwspec *fwspec, enum irq_domain_bus_token bus_token)
{
	struct fwnode_handle *fwnode = fwspec->fwnode;
	struct irq_domain *h, *found = nullptr;

	mutex_lock(&irq_domain_mutex);
	list_for_each_entry(h, &irq_domain_list, link) {
		bool rc;
		if (h->ops->select && bus_token != DOMAIN_BUS_ANY)
			rc = h->ops->select(h, fwspec, bus_token);
		else if (h->ops->match)
			rc = h->ops->match(h, nullptr, bus_token);
		else
			rc = fwnode && h->fwnode == fwnode &&
			     (bus_token == DOMAIN_BUS_ANY || h->bus_token == bus_token);
		if (rc) {
			found = h;
			break;
		}
	}
	mutex_unlock(&irq_domain_mutex);
	return found;
}

struct irq_descriptor *__irq_resolve_mapping(struct irq_domain *domain, unsigned long hwirq, unsigned int *irq)
{
	struct irq_descriptor *desc = nullptr;
	struct irq_data *data;

	if (!domain)
		domain = irq_get_default_domain();
	if (!domain)
		return nullptr;
	rcu_read_lock();
	if (hwirq < domain->revmap_size)
		data = rcu_dereference(domain->revmap[hwirq]);
	else
		data = (struct irq_data *)radix_tree_lookup(&domain->revmap_tree, hwirq);
	if (data) {
		desc = irq_data_to_desc(data);
		if (irq)
			*irq = data->irq;
	}
	rcu_read_unlock();
	return desc;
}

struct irq_data *irq_domain_get_irq_data(struct irq_domain *domain, unsigned int virq)
{
	for (struct irq_data *d = irq_get_irq_data(virq); d; d = d->parent_data)
		if (d->domain == domain)
			return d;
	return nullptr;
}

int generic_handle_domain_irq(struct irq_domain *domain, unsigned long hwirq)
{
	return irq_descriptor_handle(__irq_resolve_mapping(domain, hwirq, nullptr));
}

int generic_handle_domain_irq_safe(struct irq_domain *domain, unsigned long hwirq)
{
	unsigned long flags;

	local_irq_save(flags);
	int ret = generic_handle_domain_irq(domain, hwirq);
	local_irq_restore(flags);
	return ret;
}

int irq_handle_domain_nmi(struct irq_domain *domain, unsigned long hwirq)
{
	WARN_ON_ONCE(!in_nmi());
	return irq_descriptor_handle(__irq_resolve_mapping(domain, hwirq, nullptr));
}

int irq_domain_xlate_onecell(struct irq_domain *d, struct fwnode_handle *node, const u32 *intspec,
			     unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	(void)d, (void)node;
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

int irq_domain_xlate_twocell(struct irq_domain *d, struct fwnode_handle *node, const u32 *intspec,
			     unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	(void)d, (void)node;
	if (WARN_ON(intsize < 2))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = intspec[1] & IRQ_TYPE_SENSE_MASK;
	return 0;
}

int irq_domain_xlate_onetwocell(struct irq_domain *d, struct fwnode_handle *node, const u32 *intspec,
				unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	(void)d, (void)node;
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = intsize > 1 ? intspec[1] & IRQ_TYPE_SENSE_MASK : IRQ_TYPE_NONE;
	return 0;
}

static int twothreecell(const u32 *cells, unsigned int count, unsigned long *out_hwirq, unsigned int *out_type)
{
	if (count == 2) {
		*out_hwirq = cells[0];
		*out_type = cells[1] & IRQ_TYPE_SENSE_MASK;
		return 0;
	}
	if (count == 3) {
		*out_hwirq = cells[1];
		*out_type = cells[2] & IRQ_TYPE_SENSE_MASK;
		return 0;
	}
	return -EINVAL;
}

int irq_domain_xlate_twothreecell(struct irq_domain *d, struct fwnode_handle *node, const u32 *intspec,
				  unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	(void)d, (void)node;
	return twothreecell(intspec, intsize, out_hwirq, out_type);
}

int irq_domain_translate_onecell(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type)
{
	(void)d;
	if (WARN_ON(fwspec->param_count < 1))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

int irq_domain_translate_twocell(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type)
{
	(void)d;
	if (WARN_ON(fwspec->param_count < 2))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = fwspec->param[1] & IRQ_TYPE_SENSE_MASK;
	return 0;
}

int irq_domain_translate_twothreecell(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
				      unsigned int *out_type)
{
	(void)d;
	if (fwspec->param_count < 0)
		return -EINVAL;
	return twothreecell(fwspec->param, (unsigned int)fwspec->param_count, out_hwirq, out_type);
}

const struct irq_domain_ops irq_domain_simple_ops = {
	.xlate = irq_domain_xlate_onetwocell,
};

// The line's level of domain enters the domain's reverse map; the root's mutex held.
static void irq_domain_set_mapping(struct irq_domain *domain, unsigned long hwirq, struct irq_data *irq_data)
{
	if (hwirq < domain->revmap_size)
		rcu_assign_pointer(domain->revmap[hwirq], irq_data);
	else
		WARN_ON(radix_tree_insert(&domain->revmap_tree, hwirq, irq_data));
}

static void irq_domain_clear_mapping(struct irq_domain *domain, unsigned long hwirq)
{
	if (hwirq < domain->revmap_size)
		rcu_assign_pointer(domain->revmap[hwirq], (struct irq_data *)nullptr);
	else
		radix_tree_delete(&domain->revmap_tree, hwirq);
}

static int irq_domain_associate_locked(struct irq_domain *domain, unsigned int virq, unsigned long hwirq)
{
	struct irq_data *irq_data = irq_get_irq_data(virq);

	if (WARN(hwirq >= domain->hwirq_max, "error: hwirq 0x%x is too large for %s\n", (int)hwirq, domain->name))
		return -EINVAL;
	if (WARN(!irq_data, "error: virq%i is not allocated", virq))
		return -EINVAL;
	if (WARN(irq_data->domain, "error: virq%i is already associated", virq))
		return -EINVAL;

	irq_data->hwirq = hwirq;
	irq_data->domain = domain;
	if (domain->ops && domain->ops->map) {
		int ret = domain->ops->map(domain, virq, hwirq);
		if (ret) {
			if (ret != -EPERM)
				pr_info("irq: %s didn't like hwirq-0x%lx to VIRQ%i mapping (rc=%d)\n", domain->name,
					hwirq, virq, ret);
			irq_data->domain = nullptr;
			irq_data->hwirq = 0;
			return ret;
		}
	}
	domain->mapcount++;
	irq_domain_set_mapping(domain, hwirq, irq_data);
	irq_clear_status_flags(virq, IRQ_NOREQUEST);
	return 0;
}

int irq_domain_associate(struct irq_domain *domain, unsigned int virq, unsigned long hwirq)
{
	mutex_lock(&domain->root->mutex);
	int ret = irq_domain_associate_locked(domain, virq, hwirq);
	mutex_unlock(&domain->root->mutex);
	return ret;
}

void irq_domain_associate_many(struct irq_domain *domain, unsigned int irq_base, unsigned long hwirq_base, int count)
{
	for (int i = 0; i < count; i++)
		(void)irq_domain_associate(domain, irq_base + i, hwirq_base + i);
}

// A hint of hwirq modulo nr_irqs (never 0), falling back to the lowest numbers.
static int irq_domain_alloc_descs(int virq, unsigned int cnt, unsigned long hwirq, int node,
				  const struct irq_affinity_desc *affinity)
{
	if (virq >= 0)
		return __irq_alloc_descs(virq, (unsigned int)virq, cnt, node, nullptr, affinity);
	unsigned int nr = irq_get_nr_irqs();
	unsigned int hint = nr ? (unsigned int)(hwirq % nr) : 0;
	if (hint == 0)
		hint = 1;
	int ret = __irq_alloc_descs(-1, hint, cnt, node, nullptr, affinity);
	if (ret <= 0 && hint > 1)
		ret = __irq_alloc_descs(-1, 1, cnt, node, nullptr, affinity);
	return ret;
}

static unsigned int irq_create_mapping_locked(struct irq_domain *domain, unsigned long hwirq,
					      const struct irq_affinity_desc *affinity)
{
	int virq = irq_domain_alloc_descs(-1, 1, hwirq, 0, affinity);
	if (virq <= 0)
		return 0;
	if (irq_domain_associate_locked(domain, (unsigned int)virq, hwirq)) {
		irq_free_descs((unsigned int)virq, 1);
		return 0;
	}
	return (unsigned int)virq;
}

unsigned int irq_create_mapping_affinity(struct irq_domain *domain, unsigned long hwirq,
					 const struct irq_affinity_desc *affinity)
{
	if (!domain)
		domain = irq_get_default_domain();
	if (!domain) {
		WARN(1, "%s(, %lx) called with NULL domain\n", "irq_create_mapping_affinity", hwirq);
		return 0;
	}
	mutex_lock(&domain->root->mutex);
	unsigned int virq = irq_find_mapping(domain, hwirq);
	if (!virq)
		virq = irq_create_mapping_locked(domain, hwirq, affinity);
	mutex_unlock(&domain->root->mutex);
	return virq;
}

static int irq_domain_translate(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *hwirq,
				unsigned int *type)
{
	if (d->ops->translate)
		return d->ops->translate(d, fwspec, hwirq, type);
	if (d->ops->xlate)
		return d->ops->xlate(d, fwspec->fwnode, fwspec->param, (unsigned int)fwspec->param_count, hwirq, type);
	*hwirq = fwspec->param[0];
	*type = IRQ_TYPE_NONE;
	return 0;
}

static int irq_domain_alloc_irqs_locked(struct irq_domain *domain, int irq_base, unsigned int nr_irqs, int node,
					void *arg, bool realloc, const struct irq_affinity_desc *affinity);

unsigned int irq_create_fwspec_mapping(struct irq_fwspec *fwspec)
{
	struct irq_domain *domain;
	unsigned long hwirq;
	unsigned int type = IRQ_TYPE_NONE;
	unsigned int virq;

	if (fwspec->fwnode) {
		domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_WIRED);
		if (!domain)
			domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_ANY);
	} else {
		domain = irq_get_default_domain();
	}
	if (!domain) {
		pr_warn("irq: no irq domain found for %s !\n", "<no-node>");
		return 0;
	}
	if (irq_domain_translate(domain, fwspec, &hwirq, &type))
		return 0;
	if (WARN_ON(type & ~IRQ_TYPE_SENSE_MASK))
		type &= IRQ_TYPE_SENSE_MASK;

	mutex_lock(&domain->root->mutex);
	virq = irq_find_mapping(domain, hwirq);
	if (virq) {
		struct irq_data *d = irq_get_irq_data(virq);
		if (type == IRQ_TYPE_NONE || type == irqd_get_trigger_type(d))
			goto out;
		if (irqd_get_trigger_type(d) == IRQ_TYPE_NONE) {
			d->common->state = (d->common->state & ~IRQD_TRIGGER_MASK) | type | IRQD_DEFAULT_TRIGGER_SET;
			goto out;
		}
		pr_warn("irq: type mismatch, failed to map hwirq-%lu for %s!\n", hwirq, "<no-node>");
		virq = 0;
		goto out;
	}
	if (domain->flags & IRQ_DOMAIN_FLAG_HIERARCHY) {
		// Per-device MSI domains allocate through the MSI layer, which does not exist yet.
		if (domain->flags & IRQ_DOMAIN_FLAG_MSI_DEVICE) {
			virq = 0;
			goto out;
		}
		int ret = irq_domain_alloc_irqs_locked(domain, -1, 1, 0, fwspec, false, nullptr);
		virq = ret > 0 ? (unsigned int)ret : 0;
	} else {
		virq = irq_create_mapping_locked(domain, hwirq, nullptr);
	}
	if (virq) {
		struct irq_data *d = irq_get_irq_data(virq);
		if (WARN_ON(!d))
			virq = 0;
		else
			d->common->state = (d->common->state & ~IRQD_TRIGGER_MASK) | type | IRQD_DEFAULT_TRIGGER_SET;
	}
out:
	mutex_unlock(&domain->root->mutex);
	return virq;
}

static void irq_domain_disassociate(struct irq_domain *domain, unsigned int irq)
{
	struct irq_data *irq_data = irq_get_irq_data(irq);

	if (WARN(!irq_data || irq_data->domain != domain, "virq%i doesn't exist; cannot disassociate\n", irq))
		return;
	unsigned long hwirq = irq_data->hwirq;
	mutex_lock(&domain->root->mutex);
	irq_set_status_flags(irq, IRQ_NOREQUEST);
	irq_set_chip_and_handler(irq, nullptr, nullptr);
	synchronize_irq(irq);
	if (domain->ops->unmap)
		domain->ops->unmap(domain, irq);
	irq_data->domain = nullptr;
	irq_data->hwirq = 0;
	domain->mapcount--;
	irq_domain_clear_mapping(domain, hwirq);
	mutex_unlock(&domain->root->mutex);
}

void irq_dispose_mapping(unsigned int virq)
{
	struct irq_data *irq_data = virq ? irq_get_irq_data(virq) : nullptr;

	if (!irq_data)
		return;
	struct irq_domain *domain = irq_data->domain;
	if (WARN_ON(!domain))
		return;
	if (domain->flags & IRQ_DOMAIN_FLAG_HIERARCHY) {
		if (!(domain->flags & IRQ_DOMAIN_FLAG_MSI_DEVICE))
			irq_domain_free_irqs(virq, 1);
		return;
	}
	irq_domain_disassociate(domain, virq);
	irq_free_descs(virq, 1);
}

static void irq_domain_free_irq_data(unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *top = irq_get_irq_data(virq + i);
		struct irq_data *d = top->parent_data;
		top->parent_data = nullptr;
		top->domain = nullptr;
		while (d) {
			struct irq_data *next = d->parent_data;
			irq_free(d);
			d = next;
		}
	}
}

static int irq_domain_alloc_irq_data(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *d = irq_get_irq_data(virq + i);
		d->domain = domain;
		for (struct irq_domain *parent = domain->parent; parent; parent = parent->parent) {
			auto *level = (struct irq_data *)irq_zalloc(sizeof(struct irq_data));
			if (!level) {
				irq_domain_free_irq_data(virq, i + 1);
				return -ENOMEM;
			}
			level->irq = d->irq;
			level->common = d->common;
			level->domain = parent;
			d->parent_data = level;
			d = level;
		}
	}
	return 0;
}

// Checks a line's levels for the -ENOTCONN marker and drops the levels from the marker
// down. 0, or -EINVAL for a broken chain.
static int irq_domain_trim_hierarchy(unsigned int virq)
{
	struct irq_data *top = irq_get_irq_data(virq);
	struct irq_data *tail = nullptr, *d;

	if (IS_ERR_OR_NULL((const void *)top->chip))
		return -EINVAL;
	for (d = top; d; d = d->parent_data) {
		if (!tail) {
			if (d->chip == hierarchy_marker)
				tail = d;
			else if (!d->chip || IS_ERR((const void *)d->chip))
				return -EINVAL;
		} else if (d->chip != hierarchy_marker) {
			return -EINVAL;
		}
	}
	if (!tail)
		return 0;
	pr_info("irq: IRQ%d: trimming hierarchy from %s\n", virq, tail->domain->name);
	// The level right above the marker becomes the new root level.
	for (d = top; d->parent_data != tail; d = d->parent_data)
		;
	d->parent_data = nullptr;
	while (tail) {
		struct irq_data *next = tail->parent_data;
		irq_free(tail);
		tail = next;
	}
	return 0;
}

static void irq_domain_insert_irq(unsigned int virq)
{
	for (struct irq_data *d = irq_get_irq_data(virq); d; d = d->parent_data) {
		d->domain->mapcount++;
		irq_domain_set_mapping(d->domain, d->hwirq, d);
	}
	irq_clear_status_flags(virq, IRQ_NOREQUEST);
}

static void irq_domain_remove_irq(unsigned int virq)
{
	irq_set_status_flags(virq, IRQ_NOREQUEST);
	irq_set_chip_and_handler(virq, nullptr, nullptr);
	synchronize_irq(virq);
	for (struct irq_data *d = irq_get_irq_data(virq); d; d = d->parent_data) {
		d->domain->mapcount--;
		irq_domain_clear_mapping(d->domain, d->hwirq);
	}
}

static int irq_domain_alloc_irqs_locked(struct irq_domain *domain, int irq_base, unsigned int nr_irqs, int node,
					void *arg, bool realloc, const struct irq_affinity_desc *affinity)
{
	int virq, ret;

	if (realloc && irq_base >= 0) {
		virq = irq_base;
	} else {
		virq = irq_domain_alloc_descs(irq_base, nr_irqs, 0, node, affinity);
		if (virq < 0)
			return virq;
	}
	if (irq_domain_alloc_irq_data(domain, (unsigned int)virq, nr_irqs)) {
		ret = -ENOMEM;
		goto out_free_desc;
	}
	if (!domain->ops->alloc) {
		ret = -ENOSYS;
		goto out_free_irq_data;
	}
	ret = domain->ops->alloc(domain, (unsigned int)virq, nr_irqs, arg);
	if (ret < 0)
		goto out_free_irq_data;
	for (unsigned int i = 0; i < nr_irqs; i++) {
		ret = irq_domain_trim_hierarchy((unsigned int)virq + i);
		if (ret)
			goto out_free_irq_data;
	}
	for (unsigned int i = 0; i < nr_irqs; i++)
		irq_domain_insert_irq((unsigned int)virq + i);
	return virq;

out_free_irq_data:
	irq_domain_free_irq_data((unsigned int)virq, nr_irqs);
out_free_desc:
	if (!(realloc && irq_base >= 0))
		irq_free_descs((unsigned int)virq, nr_irqs);
	return ret;
}

int __irq_domain_alloc_irqs(struct irq_domain *domain, int irq_base, unsigned int nr_irqs, int node, void *arg,
			    bool realloc, const struct irq_affinity_desc *affinity)
{
	if (!domain)
		domain = irq_get_default_domain();
	if (WARN(!domain, "domain is NULL; cannot allocate IRQ\n"))
		return -EINVAL;
	mutex_lock(&domain->root->mutex);
	int ret = irq_domain_alloc_irqs_locked(domain, irq_base, nr_irqs, node, arg, realloc, affinity);
	mutex_unlock(&domain->root->mutex);
	return ret;
}

static void irq_domain_free_irqs_hierarchy(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs)
{
	if (!domain->ops->free)
		return;
	for (unsigned int i = 0; i < nr_irqs; i++)
		if (irq_domain_get_irq_data(domain, irq_base + i))
			domain->ops->free(domain, irq_base + i, 1);
}

void irq_domain_free_irqs(unsigned int virq, unsigned int nr_irqs)
{
	struct irq_data *data = irq_get_irq_data(virq);

	if (WARN(!data || !data->domain || !data->domain->ops->free, "NULL pointer, cannot free irq\n"))
		return;
	struct irq_domain *domain = data->domain;
	mutex_lock(&domain->root->mutex);
	for (unsigned int i = 0; i < nr_irqs; i++)
		irq_domain_remove_irq(virq + i);
	irq_domain_free_irqs_hierarchy(domain, virq, nr_irqs);
	mutex_unlock(&domain->root->mutex);
	irq_domain_free_irq_data(virq, nr_irqs);
	irq_free_descs(virq, nr_irqs);
}

int irq_domain_alloc_irqs_parent(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs, void *arg)
{
	if (!domain->parent || !domain->parent->ops->alloc)
		return -ENOSYS;
	return domain->parent->ops->alloc(domain->parent, irq_base, nr_irqs, arg);
}

void irq_domain_free_irqs_parent(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs)
{
	if (domain->parent)
		irq_domain_free_irqs_hierarchy(domain->parent, irq_base, nr_irqs);
}

void irq_domain_reset_irq_data(struct irq_data *irq_data)
{
	irq_data->hwirq = 0;
	irq_data->chip = &no_irq_chip;
	irq_data->chip_data = nullptr;
}

void irq_domain_free_irqs_common(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *d = irq_domain_get_irq_data(domain, virq + i);
		if (d)
			irq_domain_reset_irq_data(d);
	}
	irq_domain_free_irqs_parent(domain, virq, nr_irqs);
}

void irq_domain_free_irqs_top(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		(void)irq_set_handler_data(virq + i, nullptr);
		irq_set_handler(virq + i, nullptr);
	}
	irq_domain_free_irqs_common(domain, virq, nr_irqs);
}

int irq_domain_set_hwirq_and_chip(struct irq_domain *domain, unsigned int virq, unsigned long hwirq,
				  const struct irq_chip *chip, void *chip_data)
{
	struct irq_data *d = irq_domain_get_irq_data(domain, virq);

	if (!d)
		return -ENOENT;
	d->hwirq = hwirq;
	d->chip = chip ? chip : &no_irq_chip;
	d->chip_data = chip_data;
	return 0;
}

void irq_domain_set_info(struct irq_domain *domain, unsigned int virq, unsigned long hwirq,
			 const struct irq_chip *chip, void *chip_data, irq_flow_handler_t handler, void *handler_data,
			 const char *handler_name)
{
	(void)irq_domain_set_hwirq_and_chip(domain, virq, hwirq, chip, chip_data);
	__irq_set_handler(virq, handler, false, handler_name);
	(void)irq_set_handler_data(virq, handler_data);
}

int irq_domain_disconnect_hierarchy(struct irq_domain *domain, unsigned int virq)
{
	struct irq_data *d = irq_domain_get_irq_data(domain, virq);

	if (!d)
		return -EINVAL;
	d->chip = hierarchy_marker;
	return 0;
}

static void __irq_domain_deactivate_irq(struct irq_data *d)
{
	for (; d; d = d->parent_data)
		if (d->domain && d->domain->ops->deactivate)
			d->domain->ops->deactivate(d->domain, d);
}

// Activates from the root level up: a parent is ready before its child.
static int __irq_domain_activate_irq(struct irq_data *d, bool reserve)
{
	int ret = 0;

	if (!d)
		return 0;
	ret = __irq_domain_activate_irq(d->parent_data, reserve);
	if (!ret && d->domain && d->domain->ops->activate) {
		ret = d->domain->ops->activate(d->domain, d, reserve);
		if (ret && d->parent_data)
			__irq_domain_deactivate_irq(d->parent_data);
	}
	return ret;
}

int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve)
{
	if (irqd_is_activated(irq_data))
		return 0;
	int ret = __irq_domain_activate_irq(irq_data, reserve);
	if (!ret)
		irqd_set(irq_data, IRQD_ACTIVATED);
	return ret;
}

void irq_domain_deactivate_irq(struct irq_data *irq_data)
{
	if (!irqd_is_activated(irq_data))
		return;
	__irq_domain_deactivate_irq(irq_data);
	irqd_clear(irq_data, IRQD_ACTIVATED);
}
