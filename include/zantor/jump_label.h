// Static keys. In this kernel a key is a run-time counter tested at each branch (on while the
// count is above 0), not patched code; the interface is the patched one's, so callers do not
// change if patching comes.
#pragma once

#include <zantor/atomic.h>
#include <zantor/compiler.h>

struct static_key {
	atomic_t enabled;
};
struct static_key_true {
	struct static_key key;
};
struct static_key_false {
	struct static_key key;
};
static_assert(sizeof(struct static_key) == 4);

#define STATIC_KEY_INIT_TRUE   { ATOMIC_INIT(1) }
#define STATIC_KEY_INIT_FALSE  { ATOMIC_INIT(0) }
#define STATIC_KEY_TRUE_INIT   { STATIC_KEY_INIT_TRUE }
#define STATIC_KEY_FALSE_INIT  { STATIC_KEY_INIT_FALSE }
#define DEFINE_STATIC_KEY_TRUE(name)  struct static_key_true name = STATIC_KEY_TRUE_INIT
#define DEFINE_STATIC_KEY_FALSE(name) struct static_key_false name = STATIC_KEY_FALSE_INIT

// Set by the architecture's set-up once keys may be switched.
extern bool static_key_initialized;

static __always_inline int static_key_count(struct static_key *key) { return atomic_read(&key->enabled); }
static __always_inline bool static_key_enabled(struct static_key *key) { return static_key_count(key) > 0; }

#define static_branch_likely(x)    likely(static_key_enabled(&(x)->key))
#define static_branch_unlikely(x)  unlikely(static_key_enabled(&(x)->key))
#define static_key_true_enabled(x) static_key_enabled(&(x)->key)

void static_key_enable(struct static_key *key);
void static_key_disable(struct static_key *key);
#define static_branch_enable(x)  static_key_enable(&(x)->key)
#define static_branch_disable(x) static_key_disable(&(x)->key)
