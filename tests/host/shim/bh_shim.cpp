// Bottom-half enable for host tests that take _bh spin locks without the softirq code: the
// count comes down and nothing runs (no softirq is ever raised there). A member of its own,
// so that tests linking the real softirq code or their own fake keep theirs.
#include <zantor/preempt.h>
#include <zantor/softirq.h>

void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	preempt_count_sub((int)cnt);
}
