// Waiting for grace periods through callbacks: a waiter record completed by wakeme_after_rcu.
#pragma once

#include <zantor/completion.h>
#include <zantor/rcupdate.h>

struct rcu_gp_waiter {
	struct rcu_head head;
	struct completion_event completion;
};
