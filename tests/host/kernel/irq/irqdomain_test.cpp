// Interrupt domains: naming without a firmware node, specifier translation and mapping,
// simple domains, hierarchical allocation with trimming at the disconnect marker, and the
// activation of managed lines through the hierarchy when they start.
#include <gtest/gtest.h>

#include <string>

#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/interrupt.h>
#include <zantor/irqdesc.h>
#include <zantor/irqdomain.h>

#include "internals.h"
#include "irq_fakes.h"
#include "shim.h"

namespace {

struct Domain : ::testing::Test {
	void SetUp() override { fake_irq_reset(); }
};

irq_domain *plain_domain(unsigned int size, enum irq_domain_bus_token token = DOMAIN_BUS_ANY)
{
	irq_domain_info info = {};
	info.size = size;
	info.hwirq_max = size;
	info.bus_token = token;
	info.ops = &irq_domain_simple_ops;
	return irq_domain_instantiate(&info);
}

// Runs first in this program: the counter of unnamed domains starts at 1.
TEST_F(Domain, DomainsWithoutNodeAreNumberedInCreationOrder)
{
	irq_domain *a = plain_domain(4);
	irq_domain *b = plain_domain(4);
	irq_domain *c = plain_domain(4, DOMAIN_BUS_WIRED);
	ASSERT_FALSE(IS_ERR(a));
	ASSERT_FALSE(IS_ERR(b));
	ASSERT_FALSE(IS_ERR(c));
	EXPECT_STREQ(a->name, "unknown-1");
	EXPECT_STREQ(b->name, "unknown-2");
	EXPECT_STREQ(c->name, "unknown-3-1");
	EXPECT_TRUE(a->flags & IRQ_DOMAIN_NAME_ALLOCATED);
	irq_domain_remove(c);
	irq_domain_remove(b);
	irq_domain_remove(a);

	fwnode_handle *node = irq_domain_alloc_named_fwnode("VECTOR");
	irq_domain_info info = {};
	info.fwnode = node;
	info.ops = &irq_domain_simple_ops;
	irq_domain *named = irq_domain_instantiate(&info);
	ASSERT_FALSE(IS_ERR(named));
	EXPECT_STREQ(named->name, "VECTOR");
	irq_domain_remove(named);
	irq_domain_free_fwnode(node);
}

TEST_F(Domain, TranslationCellRules)
{
	struct Row {
		unsigned int count;
		u32 cells[3];
		int ret;
		unsigned long hwirq;
		unsigned int type;
	} rows[] = {
		{ 2, { 5, 0x14 }, 0, 5, 4 },
		{ 3, { 9, 7, 0x18 }, 0, 7, 8 },
		{ 1, { 3 }, -EINVAL, 0, 0 },
		{ 4, { 1, 2, 3 }, -EINVAL, 0, 0 },
	};
	for (const Row &row : rows) {
		unsigned long hwirq = 0;
		unsigned int type = 0;
		EXPECT_EQ(irq_domain_xlate_twothreecell(nullptr, nullptr, row.cells, row.count, &hwirq, &type), row.ret);
		if (row.ret == 0) {
			EXPECT_EQ(hwirq, row.hwirq) << row.count;
			EXPECT_EQ(type, row.type) << row.count;
		}
	}
	u32 one[1] = { 6 };
	unsigned long hwirq;
	unsigned int type = 9;
	EXPECT_EQ(irq_domain_xlate_onetwocell(nullptr, nullptr, one, 1, &hwirq, &type), 0);
	EXPECT_EQ(hwirq, 6ul);
	EXPECT_EQ(type, 0u);
	EXPECT_EQ(irq_domain_xlate_twocell(nullptr, nullptr, one, 1, &hwirq, &type), -EINVAL);
	EXPECT_FALSE(shim_warnings().empty());
}

TEST_F(Domain, SameSpecifierGivesTheSameLineAndATypeMismatchNone)
{
	irq_domain *d = plain_domain(32);
	ASSERT_FALSE(IS_ERR(d));
	irq_set_default_domain(d);
	irq_fwspec fwspec = {};
	fwspec.param_count = 2;
	fwspec.param[0] = 7;
	fwspec.param[1] = IRQ_TYPE_LEVEL_HIGH;
	unsigned int virq = irq_create_fwspec_mapping(&fwspec);
	ASSERT_NE(virq, 0u);
	EXPECT_EQ(irq_create_fwspec_mapping(&fwspec), virq);
	EXPECT_EQ(irq_find_mapping(d, 7), virq);
	EXPECT_EQ(irqd_get_trigger_type(irq_get_irq_data(virq)), IRQ_TYPE_LEVEL_HIGH);

	shim_printk_clear();
	fwspec.param[1] = IRQ_TYPE_EDGE_RISING;
	EXPECT_EQ(irq_create_fwspec_mapping(&fwspec), 0u);
	EXPECT_EQ(log_count("irq: type mismatch, failed to map hwirq-7 for <no-node>!"), 1u);

	irq_dispose_mapping(virq);
	EXPECT_EQ(irq_find_mapping(d, 7), 0u);
	EXPECT_EQ(irq_descriptor_lookup(virq), nullptr);
	EXPECT_EQ(d->mapcount, 0u);
	irq_domain_remove(d);
	EXPECT_EQ(irq_get_default_domain(), nullptr);
	EXPECT_EQ(irq_create_fwspec_mapping(&fwspec), 0u);
}

TEST_F(Domain, SimpleDomainWithoutFirstIrqMapsNothing)
{
	irq_domain *d = irq_domain_create_simple(nullptr, 8, 0, &irq_domain_simple_ops, nullptr);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->mapcount, 0u);
	EXPECT_EQ(irq_find_mapping(d, 0), 0u);
	// Mapping on demand; a number beyond the domain is refused.
	unsigned int virq = irq_create_mapping(d, 3);
	ASSERT_NE(virq, 0u);
	EXPECT_EQ(irq_create_mapping(d, 3), virq);
	EXPECT_EQ(irq_create_mapping(d, 8), 0u);
	EXPECT_EQ(irq_domain_associate(d, virq, 4), -EINVAL);  // already associated
	irq_dispose_mapping(virq);
	irq_domain_remove(d);
}

// A three-level hierarchy: the top and middle levels get chips in alloc; the middle one may
// disconnect what lies below it.
struct chain_ctl {
	bool disconnect_root;  // the root level stores the marker
	bool chip_below_marker;
};
chain_ctl ctl;

int root_alloc(irq_domain *d, unsigned int virq, unsigned int nr, void *)
{
	for (unsigned int i = 0; i < nr; i++) {
		if (ctl.disconnect_root)
			EXPECT_EQ(irq_domain_disconnect_hierarchy(d, virq + i), 0);
		else
			EXPECT_EQ(irq_domain_set_hwirq_and_chip(d, virq + i, 100 + i, &dummy_irq_chip, nullptr), 0);
	}
	return 0;
}

int mid_alloc(irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	int ret = irq_domain_alloc_irqs_parent(d, virq, nr, arg);
	if (ret)
		return ret;
	for (unsigned int i = 0; i < nr; i++) {
		if (ctl.chip_below_marker)
			EXPECT_EQ(irq_domain_disconnect_hierarchy(d, virq + i), 0);
		else
			EXPECT_EQ(irq_domain_set_hwirq_and_chip(d, virq + i, 50 + i, &dummy_irq_chip, nullptr), 0);
	}
	return 0;
}

int top_alloc(irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	int ret = irq_domain_alloc_irqs_parent(d, virq, nr, arg);
	if (ret)
		return ret;
	for (unsigned int i = 0; i < nr; i++)
		irq_domain_set_info(d, virq + i, i, &fake_chip, nullptr, handle_edge_irq, nullptr, "edge");
	return 0;
}

void common_free(irq_domain *d, unsigned int virq, unsigned int nr) { irq_domain_free_irqs_common(d, virq, nr); }
void top_free(irq_domain *d, unsigned int virq, unsigned int nr) { irq_domain_free_irqs_top(d, virq, nr); }

const irq_domain_ops root_ops = { .alloc = root_alloc, .free = common_free };
const irq_domain_ops mid_ops = { .alloc = mid_alloc, .free = common_free };
const irq_domain_ops top_ops = { .alloc = top_alloc, .free = top_free };

TEST_F(Domain, HierarchyIsTrimmedAtTheDisconnectMarker)
{
	irq_domain_info info = {};
	info.hwirq_max = ~0ul;
	info.ops = &root_ops;
	irq_domain *root = irq_domain_instantiate(&info);
	info.ops = &mid_ops;
	info.parent = root;
	irq_domain *mid = irq_domain_instantiate(&info);
	info.ops = &top_ops;
	info.parent = mid;
	irq_domain *top = irq_domain_instantiate(&info);
	ASSERT_FALSE(IS_ERR(top));
	EXPECT_EQ(top->root, root);
	EXPECT_TRUE(top->flags & IRQ_DOMAIN_FLAG_HIERARCHY);

	// Full chain.
	ctl = {};
	int virq = __irq_domain_alloc_irqs(top, -1, 2, 0, nullptr, false, nullptr);
	ASSERT_GT(virq, 0);
	irq_data *d = irq_get_irq_data(virq);
	ASSERT_NE(d->parent_data, nullptr);
	ASSERT_NE(d->parent_data->parent_data, nullptr);
	EXPECT_EQ(d->parent_data->parent_data->hwirq, 100ul);
	EXPECT_EQ(irq_find_mapping(root, 101), (unsigned int)virq + 1);
	irq_domain_free_irqs(virq, 2);
	EXPECT_EQ(root->mapcount + mid->mapcount + top->mapcount, 0u);

	// The root level disconnects: trimmed below the middle level.
	ctl = { true, false };
	shim_printk_clear();
	virq = __irq_domain_alloc_irqs(top, -1, 1, 0, nullptr, false, nullptr);
	ASSERT_GT(virq, 0);
	d = irq_get_irq_data(virq);
	ASSERT_NE(d->parent_data, nullptr);
	EXPECT_EQ(d->parent_data->parent_data, nullptr);
	EXPECT_EQ(log_count("irq: IRQ" + std::to_string(virq) + ": trimming hierarchy from " + root->name), 1u);
	EXPECT_EQ(root->mapcount, 0u);
	irq_domain_free_irqs(virq, 1);

	// A real chip below the marker breaks the chain.
	ctl = { false, true };
	EXPECT_EQ(__irq_domain_alloc_irqs(top, -1, 1, 0, nullptr, false, nullptr), -EINVAL);
	EXPECT_EQ(root->mapcount + mid->mapcount + top->mapcount, 0u);

	irq_domain_remove(top);
	irq_domain_remove(mid);
	irq_domain_remove(root);
}


// Two levels whose activation is recorded; the lower one can be told to fail.
std::string activations;
int lower_activate_result;

int lower_alloc(irq_domain *d, unsigned int virq, unsigned int nr, void *)
{
	for (unsigned int i = 0; i < nr; i++)
		EXPECT_EQ(irq_domain_set_hwirq_and_chip(d, virq + i, 7, &dummy_irq_chip, nullptr), 0);
	return 0;
}
int lower_activate(irq_domain *, irq_data *, bool)
{
	activations += "lower ";
	return lower_activate_result;
}
void lower_deactivate(irq_domain *, irq_data *) { activations += "-lower "; }
int upper_activate(irq_domain *, irq_data *, bool)
{
	activations += "upper ";
	return 0;
}
void upper_deactivate(irq_domain *, irq_data *) { activations += "-upper "; }

const irq_domain_ops lower_ops = { .alloc = lower_alloc, .free = common_free, .activate = lower_activate,
				   .deactivate = lower_deactivate };
const irq_domain_ops upper_ops = { .alloc = top_alloc, .free = top_free, .activate = upper_activate,
				   .deactivate = upper_deactivate };

irqreturn_t quiet_handler(int, void *) { return IRQ_HANDLED; }

// A managed line is activated through its hierarchy (lower level first) when it starts; with no
// CPU of its mask online, or when activation fails, it stays shut down with depth 1.
TEST_F(Domain, ManagedLineActivatesThroughTheHierarchyWhenItStarts)
{
	irq_domain_info info = {};
	info.hwirq_max = ~0ul;
	info.ops = &lower_ops;
	irq_domain *lower = irq_domain_instantiate(&info);
	info.ops = &upper_ops;
	info.parent = lower;
	irq_domain *upper = irq_domain_instantiate(&info);
	ASSERT_FALSE(IS_ERR(upper));

	struct row {
		unsigned long cpus;
		int activate_result;
		const char *trace;
		bool started;
	} rows[] = {
		{ 0x1, 0, "lower upper ", true },
		{ 0x2, 0, "", false },              // CPU 1 is offline
		{ 0x1, -ENOSPC, "lower ", false },  // the lower level refuses
	};
	for (const auto &r : rows) {
		activations.clear();
		lower_activate_result = r.activate_result;
		shim_warnings_clear();
		irq_affinity_desc aff = { { { r.cpus } }, true };
		int virq = __irq_domain_alloc_irqs(upper, -1, 1, 0, nullptr, false, &aff);
		ASSERT_GT(virq, 0);
		irq_descriptor *desc = irq_descriptor_lookup((unsigned int)virq);
		ASSERT_TRUE(irqd_affinity_is_managed(&desc->irq_data));
		unsigned int startups = fake_calls.startup;
		ASSERT_EQ(request_irq((unsigned int)virq, quiet_handler, 0, "managed", &activations), 0);
		EXPECT_EQ(activations, r.trace) << r.cpus << " " << r.activate_result;
		EXPECT_EQ(irqd_is_started(&desc->irq_data), r.started);
		EXPECT_EQ(irqd_is_activated(&desc->irq_data), r.started);
		EXPECT_EQ(irqd_test(&desc->irq_data, IRQD_MANAGED_SHUTDOWN), !r.started);
		EXPECT_EQ(desc->depth, r.started ? 0u : 1u);
		EXPECT_EQ(fake_calls.startup - startups, r.started ? 1u : 0u);
		EXPECT_EQ(shim_warnings().size(), r.activate_result ? 1u : 0u);
		free_irq((unsigned int)virq, &activations);
		irq_domain_free_irqs((unsigned int)virq, 1);
	}
	irq_domain_remove(upper);
	irq_domain_remove(lower);
}

}  // namespace
