// FPU state records: the FNSAVE and FXSAVE register images, the state area that holds one,
// and the per-task FPU record kept behind the task record.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

// FNSAVE/FRSTOR image: 108 bytes, the x87 environment then eight 10-byte registers.
struct fregs_state {
	u32 cwd;              // control word
	u32 swd;              // status word
	u32 twd;              // tag word
	u32 fip;              // instruction pointer offset
	u32 fcs;              // instruction pointer selector
	u32 foo;              // operand pointer offset
	u32 fos;              // operand pointer selector
	u32 st_space[20];     // ST(0)-ST(7), 10 bytes each
};
static_assert(sizeof(struct fregs_state) == 108);
static_assert(__builtin_offsetof(struct fregs_state, fos) == 24);
static_assert(__builtin_offsetof(struct fregs_state, st_space) == 28);

// FXSAVE/FXRSTOR image: 512 bytes, 16-byte aligned.
struct fxregs_state {
	u16 cwd;
	u16 swd;
	u16 twd;              // abridged tag word
	u16 fop;              // last opcode
	u32 fip;
	u32 fcs;
	u32 foo;
	u32 fos;
	u32 mxcsr;
	u32 mxcsr_mask;
	u32 st_space[32];     // ST(0)-ST(7) in 16-byte slots
	u32 xmm_space[64];    // XMM0-XMM15 slots (eight used on 32-bit)
	u32 padding[12];
	u32 sw_reserved[12];  // software-reserved bytes (signal-frame descriptor)
} __aligned(16);
static_assert(sizeof(struct fxregs_state) == 512);
static_assert(__builtin_offsetof(struct fxregs_state, fop) == 6);
static_assert(__builtin_offsetof(struct fxregs_state, mxcsr) == 24);
static_assert(__builtin_offsetof(struct fxregs_state, mxcsr_mask) == 28);
static_assert(__builtin_offsetof(struct fxregs_state, st_space) == 32);
static_assert(__builtin_offsetof(struct fxregs_state, xmm_space) == 160);
static_assert(__builtin_offsetof(struct fxregs_state, padding) == 416);
static_assert(__builtin_offsetof(struct fxregs_state, sw_reserved) == 464);

// Initial values of the register images.
constexpr u16 FPU_INIT_CWD = 0x037F;
constexpr u32 MXCSR_DEFAULT = 0x1F80;
constexpr u32 FSAVE_INIT_CWD = 0xFFFF037F;
constexpr u32 FSAVE_INIT_SWD = 0xFFFF0000;
constexpr u32 FSAVE_INIT_TWD = 0xFFFFFFFF;
constexpr u32 FSAVE_INIT_FOS = 0xFFFF0000;

// One register image; the extended (XSAVE) area joins this union with its own layout.
union fpregs_image {
	struct fregs_state fsave;
	struct fxregs_state fxsave;
	u8 bytes[512];
};

constexpr u32 FPU_STATE_DYNAMIC = 0x1;
constexpr u32 FPU_STATE_GUEST = 0x2;
constexpr u32 FPU_STATE_CONFIDENTIAL = 0x4;
constexpr u32 FPU_STATE_IN_USE = 0x8;

struct fpu_state_area {
	u32 kernel_size;        // bytes of image the kernel saves and restores
	u32 visible_size;       // bytes of the user-visible image
	u64 xfeatures;          // features saved and restored
	u64 user_features;      // features visible to user space
	u64 xfd_value;
	u32 flags;              // FPU_STATE_*
	union fpregs_image image __aligned(64);
} __aligned(64);
static_assert(__builtin_offsetof(struct fpu_state_area, image) == 64);
static_assert(sizeof(struct fpu_state_area) == 576);

struct fpu_permission {
	u64 features;
	u32 kernel_size;
	u32 user_size;
};

constexpr u32 FPU_OWNER_NONE = 0xFFFFFFFF;

struct fpu {
	u32 owner_cpu;                        // CPU whose registers hold this state, or none
	u32 avx512_seen;                      // tick count when a save last found ZMM state
	struct fpu_state_area *active_state;  // the state in use: own_state
	struct fpu_permission permitted;
	struct fpu_permission guest_permitted;
	struct fpu_state_area own_state;      // 64-byte aligned
} __aligned(64);
static_assert(__builtin_offsetof(struct fpu, own_state) % 64 == 0);
