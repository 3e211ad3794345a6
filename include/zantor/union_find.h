// Union-find sets with union by rank and path splitting.
#pragma once

struct uf_member {
	struct uf_member *parent;  // itself for the root of a set
	unsigned int rank;         // upper bound on the height of the set's tree
};

#define UF_INIT_MEMBER(x) { &(x), 0 }

static inline void uf_member_init(struct uf_member *m)
{
	m->parent = m;
	m->rank = 0;
}

struct uf_member *uf_find_root(struct uf_member *m);
void uf_merge(struct uf_member *a, struct uf_member *b);
