// Work that must wait until the cryptographic random generator is seeded.
#pragma once

#include <zantor/types.h>

struct rng_ready_callback {
	void (*func)(struct rng_ready_callback *cb);
	struct rng_ready_callback *next;
};

// Calls cb->func at once when the generator is ready, else once it becomes ready. 0 or the
// registration's error.
int run_when_rng_ready(struct rng_ready_callback *cb);
// Fills buf from the cryptographic generator.
void get_random_bytes(void *buf, size_t len);
