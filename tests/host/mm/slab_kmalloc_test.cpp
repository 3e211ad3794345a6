// kmalloc: size classes, rows by flags, large blocks, krealloc and the size queries.
#include "slab_fixture.h"
