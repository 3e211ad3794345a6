// The FPU half of signal frames: the conversion between the FXSAVE image and the 108-byte x87
// environment that i386 frames carry ahead of it, and the save and restore of the FPU area.
#pragma once

#include <zantor/types.h>

#include "fpu_types.h"

// Marker at offset 110 of the area: an FXSAVE image follows the environment.
constexpr u16 FPU_SIGNAL_FXSR_MARKER = 0x0000;
// First word of the descriptor in the FXSAVE image's software-reserved bytes.
constexpr u32 FPU_SIGNAL_MAGIC1 = 0x46505853;

// The descriptor user space reads at image offset 464.
struct fpu_signal_sw_bytes {
	u32 magic1;
	u32 extended_size;
	u64 xfeatures;
	u32 xstate_size;
	u32 padding[7];
};
static_assert(sizeof(struct fpu_signal_sw_bytes) == 48);

// The area as user space sees it: environment, status word, marker, then the image.
struct fpu_signal_env_header {
	struct fregs_state env;
	u16 status;
	u16 marker;
};
static_assert(sizeof(struct fpu_signal_env_header) == 112);

// FXSAVE image to x87 environment: 16-bit words with 0xFFFF above them, the full tag word
// rebuilt from the abridged one and the registers' contents, the last opcode above the code
// selector, and the ten low bytes of each register slot.
void fpu_env_from_fxsave(struct fregs_state *env, const struct fxregs_state *fx);
// x87 environment to FXSAVE image (the MXCSR and XMM slots are left alone).
void fpu_env_to_fxsave(struct fxregs_state *fx, const struct fregs_state *env);
// Full 2-bit-per-register tag word to the abridged 8-bit form (1 = not empty).
u16 fpu_twd_abridge(u32 twd);
// Abridged tag word of an FXSAVE image to the full form (physical register order).
u32 fpu_twd_expand(const struct fxregs_state *fx);

// The FPU area of a frame for this CPU: 624 bytes with FXSR, 112 without.
unsigned long fpu_signal_area_size(void);
// Start-up: reads the CPU's MXCSR feature mask (restored images are masked with it).
void fpu_signal_init(void);
// Writes the current task's FPU state at area (the image at image, 64-byte aligned): false when
// the area is not acceptable user memory or a store faulted.
bool fpu_signal_save(unsigned long area, unsigned long image);
// Reads the state back from area (0: the frame carries none, the registers start afresh). On
// failure the registers are reset and the result is false.
bool fpu_signal_restore(unsigned long area);
// The registers a handler starts with: the initial values, loaded on the way to user mode.
void fpu_signal_reset_user(void);
