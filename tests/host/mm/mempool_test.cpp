// Memory pools over a fake element allocator.
#include "slab_fixture.h"
