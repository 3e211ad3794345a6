// The task-group walk: pre- and post-order calls over a five-group tree, and the stops.
#include <gtest/gtest.h>

#include <string>

#include <zantor/sched/group.h>

namespace {

struct walk_log {
	std::string calls;
	std::string stop_at;  // "d<name>" or "u<name>": that call returns 7
};

struct named_group {
	struct task_group group;
	char name;
};

char name_of(struct task_group *g)
{
	return g == &root_task_group ? 'R' : container_of(g, struct named_group, group)->name;
}

int record(struct task_group *g, void *data, char kind)
{
	auto *log = static_cast<walk_log *>(data);
	std::string call = std::string(1, kind) + name_of(g);
	log->calls += call + " ";
	return call == log->stop_at ? 7 : 0;
}

int down(struct task_group *g, void *data) { return record(g, data, 'd'); }
int up(struct task_group *g, void *data) { return record(g, data, 'u'); }

}  // namespace

// R has children A and B; A has children C and D.
class TaskGroupWalk : public ::testing::Test {
protected:
	void SetUp() override
	{
		link(&a, &root_task_group);
		link(&b, &root_task_group);
		link(&c, &a.group);
		link(&d, &a.group);
	}
	void TearDown() override
	{
		INIT_LIST_HEAD(&root_task_group.children);
	}
	static void link(named_group *g, struct task_group *parent)
	{
		g->group.parent = parent;
		INIT_LIST_HEAD(&g->group.children);
		list_add_tail(&g->group.siblings, &parent->children);
	}
	named_group a{ {}, 'A' }, b{ {}, 'B' }, c{ {}, 'C' }, d{ {}, 'D' };
};

TEST_F(TaskGroupWalk, CallOrder)
{
	struct row { struct task_group *from; const char *stop_at; int ret; const char *calls; };
	const row rows[] = {
		{ &root_task_group, "", 0, "dR dA dC uC dD uD uA dB uB uR " },
		{ &a.group, "", 0, "dA dC uC dD uD uA " },
		{ &c.group, "", 0, "dC uC " },
		{ &root_task_group, "dR", 7, "dR " },
		{ &a.group, "dA", 7, "dA " },
		{ &root_task_group, "uC", 7, "dR dA dC uC " },
		{ &root_task_group, "dB", 7, "dR dA dC uC dD uD uA dB " },
	};
	for (const row &r : rows) {
		walk_log log{ "", r.stop_at };
		EXPECT_EQ(task_group_walk(r.from, down, up, &log), r.ret) << r.calls;
		EXPECT_EQ(log.calls, r.calls);
	}
}

TEST_F(TaskGroupWalk, NopVisitsAll)
{
	walk_log log;
	EXPECT_EQ(task_group_walk(&root_task_group, down, task_group_nop, &log), 0);
	EXPECT_EQ(log.calls, "dR dA dC dD dB ");
}

TEST(TaskGroupRoot, StaticRootGroup)
{
	EXPECT_EQ(root_task_group.shares, 1024u);
	EXPECT_EQ(root_task_group.parent, nullptr);
	EXPECT_TRUE(list_empty(&root_task_group.children));
	EXPECT_EQ(task_groups.next, &root_task_group.list);
	EXPECT_EQ(root_task_group.list.next, &task_groups);
	EXPECT_EQ(task_group_walk(&root_task_group, task_group_nop, task_group_nop, nullptr), 0);
}
