// The largest signal frame this CPU needs, computed once at start-up: the figure the ELF loader
// reports as the minimal signal stack and the one a strict alternate-stack check holds sizes to.
#include <asm/sigframe.h>
#include <zantor/init.h>
#include <zantor/kstrtox.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/signal.h>
#include <zantor/signal_deliver.h>

#include "fpu/fpu.h"
#include "fpu/fpu_signal.h"

static unsigned long signal_frame_max;
static bool strict_sigaltstack_size;

static int __init strict_sas_size_setup(char *value)
{
	bool on;

	if (kstrtobool(value, &on))
		return 0;
	strict_sigaltstack_size = on;
	return 1;
}
__setup("strict_sas_size=", strict_sas_size_setup);

void signal_frame_init(void)
{
	fpu_signal_init();
	signal_frame_max = signal_frame_max_for(fpu_signal_area_size());
	pr_info("signal: max sigframe size: %lu\n", signal_frame_max);
}

static int __init signal_frame_size_init(void)
{
	signal_frame_init();
	return 0;
}
early_initcall(signal_frame_size_init);

unsigned long signal_frame_max_size(void)
{
	return signal_frame_max;
}

// The FPU state size the thread group may use (the leader's permission).
static unsigned long fpu_user_size_permitted(void)
{
	struct task_struct *leader = current->leader ? current->leader : current;

	if (leader->task_flags & (TF_KTHREAD | TF_USER_WORKER))
		return init_fpstate.visible_size;
	return task_fpu(leader)->permitted.user_size;
}

bool altstack_size_ok(size_t size)
{
	if (!strict_sigaltstack_size)
		return true;
	return size > signal_frame_max - fpu_signal_area_size() + fpu_user_size_permitted();
}

bool altstack_size_strict(void)
{
	return strict_sigaltstack_size;
}
