// Register images in memory: the initial values of a task's FPU state in the FXSAVE or FNSAVE
// layout.
#include <zantor/string.h>

#include "fpu.h"

void fpu_init_user_state(struct fpu_state_area *state, bool fxsr)
{
	memset(&state->image, 0, sizeof(state->image));
	if (fxsr) {
		state->image.fxsave.cwd = FPU_INIT_CWD;
		state->image.fxsave.mxcsr = MXCSR_DEFAULT;
	} else {
		state->image.fsave.cwd = FSAVE_INIT_CWD;
		state->image.fsave.swd = FSAVE_INIT_SWD;
		state->image.fsave.twd = FSAVE_INIT_TWD;
		state->image.fsave.fos = FSAVE_INIT_FOS;
	}
}
