// Interrupt domains: translation between a controller's hardware numbers and IRQ numbers,
// firmware interrupt specifiers, the reverse maps, and the irq_data chains of stacked
// controllers. A hierarchy's mappings are changed under its root domain's mutex, which is
// taken before sparse_irq_lock.
#pragma once

#include <zantor/compiler.h>
#include <zantor/irq.h>
#include <zantor/list.h>
#include <zantor/mutex.h>
#include <zantor/radix-tree.h>
#include <zantor/types.h>

struct fwnode_handle;
struct irq_domain;
struct irq_affinity_desc;
struct irq_descriptor;
struct device;

constexpr unsigned int IRQ_DOMAIN_IRQ_SPEC_PARAMS = 16;

struct irq_fwspec {
	struct fwnode_handle *fwnode;
	int param_count;
	u32 param[IRQ_DOMAIN_IRQ_SPEC_PARAMS];
};

enum irq_domain_bus_token {
	DOMAIN_BUS_ANY = 0,
	DOMAIN_BUS_WIRED = 1,
};

struct irq_domain_ops {
	int (*match)(struct irq_domain *d, struct fwnode_handle *node, enum irq_domain_bus_token bus_token);
	int (*select)(struct irq_domain *d, struct irq_fwspec *fwspec, enum irq_domain_bus_token bus_token);
	int (*map)(struct irq_domain *d, unsigned int virq, unsigned long hw);
	void (*unmap)(struct irq_domain *d, unsigned int virq);
	int (*xlate)(struct irq_domain *d, struct fwnode_handle *node, const u32 *intspec, unsigned int intsize,
		     unsigned long *out_hwirq, unsigned int *out_type);
	int (*alloc)(struct irq_domain *d, unsigned int virq, unsigned int nr_irqs, void *arg);
	void (*free)(struct irq_domain *d, unsigned int virq, unsigned int nr_irqs);
	int (*activate)(struct irq_domain *d, struct irq_data *irqd, bool reserve);
	void (*deactivate)(struct irq_domain *d, struct irq_data *irq_data);
	int (*translate)(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
			 unsigned int *out_type);
};

constexpr unsigned int IRQ_DOMAIN_FLAG_HIERARCHY = 0x1;
constexpr unsigned int IRQ_DOMAIN_NAME_ALLOCATED = 0x2;
constexpr unsigned int IRQ_DOMAIN_FLAG_NO_MAP = 0x40;
constexpr unsigned int IRQ_DOMAIN_FLAG_MSI_DEVICE = 0x200;

struct irq_domain {
	struct list_head link;           // irq_domain_mutex
	const char *name;
	const struct irq_domain_ops *ops;
	void *host_data;
	unsigned int flags;
	unsigned int mapcount;           // root's mutex
	struct mutex mutex;
	struct irq_domain *root;         // innermost domain; its mutex guards the hierarchy
	struct fwnode_handle *fwnode;
	enum irq_domain_bus_token bus_token;
	void *gc;
	struct device *dev;
	struct device *pm_dev;
	struct irq_domain *parent;
	const void *msi_parent_ops;
	void (*exit)(struct irq_domain *d);
	unsigned long hwirq_max;
	unsigned int revmap_size;
	radix_tree_root revmap_tree;         // root's mutex; hwirq >= revmap_size
	struct irq_data *revmap[];           // read under RCU
};

struct irq_domain_info {
	struct fwnode_handle *fwnode;
	unsigned int domain_flags;
	unsigned int size;
	unsigned long hwirq_max;
	int direct_max;
	unsigned int hwirq_base;
	unsigned int virq_base;
	enum irq_domain_bus_token bus_token;
	const char *name_suffix;
	const struct irq_domain_ops *ops;
	void *host_data;
	struct device *dev;
	struct irq_domain *parent;
	const void *dgc_info;
	int (*init)(struct irq_domain *d);
	void (*exit)(struct irq_domain *d);
};

extern const struct irq_domain_ops irq_domain_simple_ops;

// Creation and removal; instantiate folds an errno into the pointer, the others return null.
struct irq_domain *irq_domain_instantiate(const struct irq_domain_info *info);
struct irq_domain *irq_domain_create_simple(struct fwnode_handle *fwnode, unsigned int size,
					    unsigned int first_irq, const struct irq_domain_ops *ops,
					    void *host_data);
struct irq_domain *irq_domain_create_legacy(struct fwnode_handle *fwnode, unsigned int size,
					    unsigned int first_irq, unsigned int first_hwirq,
					    const struct irq_domain_ops *ops, void *host_data);
void irq_domain_remove(struct irq_domain *domain);
void irq_domain_update_bus_token(struct irq_domain *domain, enum irq_domain_bus_token bus_token);
void irq_set_default_domain(struct irq_domain *domain);
struct irq_domain *irq_get_default_domain(void);

// Interrupt-controller firmware nodes: 0 named after a physical address, 1 named, 2 named
// with an id.
constexpr int IRQCHIP_FWNODE_REAL = 0;
constexpr int IRQCHIP_FWNODE_NAMED = 1;
constexpr int IRQCHIP_FWNODE_NAMED_ID = 2;
struct fwnode_handle *__irq_domain_alloc_fwnode(unsigned int type, int id, const char *name,
						phys_addr_t *pa);
static inline struct fwnode_handle *irq_domain_alloc_named_fwnode(const char *name)
{
	return __irq_domain_alloc_fwnode(IRQCHIP_FWNODE_NAMED, 0, name, nullptr);
}
void irq_domain_free_fwnode(struct fwnode_handle *fwnode);
bool is_fwnode_irqchip(const struct fwnode_handle *fwnode);

// Lookup and translation.
struct irq_domain *irq_find_matching_fwspec(struct irq_fwspec *fwspec, enum irq_domain_bus_token bus_token);
struct irq_descriptor *__irq_resolve_mapping(struct irq_domain *domain, unsigned long hwirq, unsigned int *irq);
static inline unsigned int irq_find_mapping(struct irq_domain *domain, unsigned long hwirq)
{
	unsigned int irq;
	return __irq_resolve_mapping(domain, hwirq, &irq) ? irq : 0;
}
struct irq_data *irq_domain_get_irq_data(struct irq_domain *domain, unsigned int virq);
[[nodiscard]] int generic_handle_domain_irq(struct irq_domain *domain, unsigned long hwirq);
[[nodiscard]] int generic_handle_domain_irq_safe(struct irq_domain *domain, unsigned long hwirq);
[[nodiscard]] int irq_handle_domain_nmi(struct irq_domain *domain, unsigned long hwirq);

int irq_domain_xlate_onecell(struct irq_domain *d, struct fwnode_handle *node, const u32 *intspec,
			     unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type);
int irq_domain_xlate_twocell(struct irq_domain *d, struct fwnode_handle *node, const u32 *intspec,
			     unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type);
int irq_domain_xlate_onetwocell(struct irq_domain *d, struct fwnode_handle *node, const u32 *intspec,
				unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type);
int irq_domain_xlate_twothreecell(struct irq_domain *d, struct fwnode_handle *node, const u32 *intspec,
				  unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type);
int irq_domain_translate_onecell(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type);
int irq_domain_translate_twocell(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type);
int irq_domain_translate_twothreecell(struct irq_domain *d, struct irq_fwspec *fwspec,
				      unsigned long *out_hwirq, unsigned int *out_type);

// Mappings without hierarchy; numbers are 0 on failure.
[[nodiscard]] int irq_domain_associate(struct irq_domain *domain, unsigned int virq, unsigned long hwirq);
void irq_domain_associate_many(struct irq_domain *domain, unsigned int irq_base, unsigned long hwirq_base,
			       int count);
unsigned int irq_create_mapping_affinity(struct irq_domain *domain, unsigned long hwirq,
					 const struct irq_affinity_desc *affinity);
static inline unsigned int irq_create_mapping(struct irq_domain *domain, unsigned long hwirq)
{
	return irq_create_mapping_affinity(domain, hwirq, nullptr);
}
unsigned int irq_create_fwspec_mapping(struct irq_fwspec *fwspec);
void irq_dispose_mapping(unsigned int virq);

// Hierarchies.
[[nodiscard]] int __irq_domain_alloc_irqs(struct irq_domain *domain, int irq_base, unsigned int nr_irqs,
					  int node, void *arg, bool realloc,
					  const struct irq_affinity_desc *affinity);
void irq_domain_free_irqs(unsigned int virq, unsigned int nr_irqs);
[[nodiscard]] int irq_domain_alloc_irqs_parent(struct irq_domain *domain, unsigned int irq_base,
					       unsigned int nr_irqs, void *arg);
void irq_domain_free_irqs_parent(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs);
void irq_domain_free_irqs_common(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs);
void irq_domain_free_irqs_top(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs);
[[nodiscard]] int irq_domain_set_hwirq_and_chip(struct irq_domain *domain, unsigned int virq,
						unsigned long hwirq, const struct irq_chip *chip, void *chip_data);
void irq_domain_set_info(struct irq_domain *domain, unsigned int virq, unsigned long hwirq,
			 const struct irq_chip *chip, void *chip_data, irq_flow_handler_t handler,
			 void *handler_data, const char *handler_name);
void irq_domain_reset_irq_data(struct irq_data *irq_data);
[[nodiscard]] int irq_domain_disconnect_hierarchy(struct irq_domain *domain, unsigned int virq);
[[nodiscard]] int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve);
void irq_domain_deactivate_irq(struct irq_data *irq_data);
