// Supervisor-mode access prevention: the CLAC site that opens every entry from the processor.
#pragma once

// The capability bit of SMAP (word 9 bit 20), as asm needs it.
#define X86_FEATURE_SMAP_BIT 308

#ifndef __ASSEMBLY__
#include <asm/cpufeatures.h>
static_assert(X86_FEATURE_SMAP == X86_FEATURE_SMAP_BIT);
#else
/*
 * Three NOPs that boot-time patching turns into CLAC on SMAP CPUs: an entry must not run with
 * the user-access window of the code it interrupted. The record is .altinstructions' 14 bytes.
 */
.macro CLAC_SITE
661:	nop; nop; nop
662:
	.pushsection .altinstructions, "a"
	.long	661b - .
	.long	6641f - .
	.word	X86_FEATURE_SMAP_BIT
	.word	0
	.byte	662b - 661b
	.byte	6642f - 6641f
	.popsection
	.pushsection .altinstr_replacement, "ax"
6641:	clac
6642:
	.popsection
.endm
#endif
