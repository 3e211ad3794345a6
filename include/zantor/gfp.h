// Allocation flags (gfp_t): the zone modifiers, mobility, reclaim behaviour and the handling
// of the memory, with the composite values callers use and the request's zone and mobility.
#pragma once

#include <zantor/slab.h> // gfp_t and the flags the heap interface already names

constexpr gfp_t __GFP_DMA             = 0x1;
constexpr gfp_t __GFP_HIGHMEM         = 0x2;
constexpr gfp_t __GFP_DMA32           = 0x4;
constexpr gfp_t __GFP_MOVABLE         = 0x8;
constexpr gfp_t __GFP_RECLAIMABLE     = 0x10;
constexpr gfp_t __GFP_HIGH            = 0x20;
constexpr gfp_t __GFP_IO              = 0x40;
constexpr gfp_t __GFP_FS              = 0x80;
constexpr gfp_t __GFP_WRITE           = 0x1000;
constexpr gfp_t __GFP_RETRY_MAYFAIL   = 0x4000;
constexpr gfp_t __GFP_NOFAIL          = 0x8000;
constexpr gfp_t __GFP_NORETRY         = 0x10000;
constexpr gfp_t __GFP_MEMALLOC        = 0x20000;
constexpr gfp_t __GFP_COMP            = 0x40000;
constexpr gfp_t __GFP_NOMEMALLOC      = 0x80000;
constexpr gfp_t __GFP_HARDWALL        = 0x100000;
constexpr gfp_t __GFP_THISNODE        = 0x200000;
constexpr gfp_t __GFP_ZEROTAGS        = 0x800000;
constexpr gfp_t __GFP_NO_OBJ_EXT      = 0x1000000;

constexpr gfp_t GFP_ZONEMASK          = 0xF;
constexpr gfp_t GFP_MOVABLE_MASK      = __GFP_MOVABLE | __GFP_RECLAIMABLE;
constexpr unsigned int GFP_MOVABLE_SHIFT = 3;

constexpr gfp_t __GFP_RECLAIM         = 0x00000C00;
constexpr gfp_t GFP_NOIO              = 0x00000C00;
constexpr gfp_t GFP_NOFS              = 0x00000C40;
constexpr gfp_t GFP_USER              = 0x00100CC0;
constexpr gfp_t GFP_HIGHUSER          = 0x00100CC2;
constexpr gfp_t GFP_HIGHUSER_MOVABLE  = 0x00100CCA;
constexpr gfp_t GFP_TRANSHUGE_LIGHT   = 0x001C20CA;
constexpr gfp_t GFP_TRANSHUGE         = 0x001C24CA;
constexpr gfp_t GFP_DMA               = __GFP_DMA;
constexpr gfp_t GFP_DMA32             = __GFP_DMA32;

static_assert(GFP_KERNEL == 0xCC0 && GFP_ATOMIC == 0x820 && GFP_NOWAIT == 0x2800);
static_assert(GFP_HIGHUSER_MOVABLE == (GFP_USER | __GFP_HIGHMEM | __GFP_MOVABLE));

// Two bits per combination of the four zone modifiers: the highest zone the request may use.
constexpr u32 GFP_ZONE_TABLE = 0x01210111;

// Highest usable zone index of a request (0 DMA, 1 Normal, 2 Movable).
static inline unsigned int gfp_zone(gfp_t flags)
{
	return (GFP_ZONE_TABLE >> (2 * (flags & GFP_ZONEMASK))) & 3;
}

// Starts as every bit but IO, FS and both reclaim bits; the first kernel thread opens it.
extern gfp_t gfp_permitted_mask;
constexpr gfp_t GFP_BOOT_MASK = 0x01FFF33F;
constexpr gfp_t GFP_ALL_MASK = 0x01FFFFFF;
