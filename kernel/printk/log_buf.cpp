// The log's text arrays: the static early ring, the "log_buf_len=" size request and the
// one-time switch to a larger ring from start-up memory, copying the early records over.
#include <zantor/cmdline.h>
#include <zantor/cpumask.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/irqflags.h>
#include <zantor/sprintf.h>

#include "internal.h"

#undef pr_fmt
#define pr_fmt(fmt) "printk: " fmt

namespace {

constexpr u32 EARLY_LOG_BUF_LEN = 1u << PRB_EARLY_SIZE_BITS;
constexpr u32 EARLY_DESC_COUNT = 1u << PRB_EARLY_COUNT_BITS;
constexpr u32 LOG_BUF_LEN_MAX = 1u << 31;
constexpr u32 PRB_AVGBITS = 5;  // one descriptor per 32 bytes of text

// The early ring's bootstrap state is part of the image, so the very first message can be
// stored before any start-up code has run.
template <u32 N>
struct early_desc_array {
	struct prb_desc d[N];
};
template <u32 N>
struct early_info_array {
	struct printk_info i[N];
};

constexpr unsigned long EARLY_DESC0_ID = (-(EARLY_DESC_COUNT + 1)) & 0x3fffffffu;

constexpr early_desc_array<EARLY_DESC_COUNT> early_descs_bootstrap()
{
	early_desc_array<EARLY_DESC_COUNT> a{};
	a.d[EARLY_DESC_COUNT - 1].state_var.counter = (int)((3ul << 30) | EARLY_DESC0_ID);  // reusable
	a.d[EARLY_DESC_COUNT - 1].text_blk_lpos = { FAILED_LPOS, FAILED_LPOS };
	return a;
}

constexpr early_info_array<EARLY_DESC_COUNT> early_infos_bootstrap()
{
	early_info_array<EARLY_DESC_COUNT> a{};
	a.i[0].seq = -(u64)EARLY_DESC_COUNT;
	a.i[EARLY_DESC_COUNT - 1].seq = 0;
	return a;
}

char early_text[EARLY_LOG_BUF_LEN] __aligned(4);
constinit early_desc_array<EARLY_DESC_COUNT> early_descs = early_descs_bootstrap();
constinit early_info_array<EARLY_DESC_COUNT> early_infos = early_infos_bootstrap();

// The text array of the ring in use and its size (what syslog reports).
char *log_buf = early_text;
u32 log_buf_len = EARLY_LOG_BUF_LEN;
// Requested by "log_buf_len=" or by the CPU count; 0 none.
u32 new_log_buf_len;

struct printk_ringbuffer printk_rb_dynamic;

u32 roundup_pow_of_two_u32(u32 v)
{
	u32 p = 1;
	while (p < v && p < LOG_BUF_LEN_MAX)
		p <<= 1;
	return p;
}

void log_buf_len_update(u64 size)
{
	if (size > (u64)LOG_BUF_LEN_MAX) {
		size = LOG_BUF_LEN_MAX;
		pr_err("log_buf over 2G is not supported.\n");
	}
	if (size)
		size = roundup_pow_of_two_u32((u32)size);
	if (size > log_buf_len)
		new_log_buf_len = (u32)size;
}


void log_buf_add_cpu(void)
{
	constexpr u32 cpu_contribution = 4096;
	unsigned int cpus = num_possible_cpus();

	if (cpus <= 1)
		return;
	u32 cpu_extra = (cpus - 1) * cpu_contribution;
	// Small systems keep the default.
	if (cpu_extra <= EARLY_LOG_BUF_LEN / 2)
		return;
	pr_info("log_buf_len individual max cpu contribution: %d bytes\n", (int)cpu_contribution);
	pr_info("log_buf_len total cpu_extra contributions: %d bytes\n", (int)cpu_extra);
	pr_info("log_buf_len min size: %d bytes\n", (int)EARLY_LOG_BUF_LEN);
	log_buf_len_update(cpu_extra + EARLY_LOG_BUF_LEN);
}

void print_log_buf_usage_stats(void)
{
	u32 descs_count = log_buf_len >> PRB_AVGBITS;
	size_t meta_data_size = descs_count * (sizeof(struct prb_desc) + sizeof(struct printk_info));

	pr_info("log buffer data + meta data: %u + %zu = %zu bytes\n", log_buf_len, meta_data_size,
		log_buf_len + meta_data_size);
}

// Copies one record into the dynamic ring; returns the text space it used in the early ring.
unsigned int add_to_rb(struct printk_ringbuffer *rb, struct prb_record_buffers *r)
{
	struct prb_write_handle e;
	struct prb_record_buffers dest_r;

	prb_record_buffers_init(&dest_r, nullptr, nullptr, r->info->text_len);
	if (!prb_reserve_record(&e, rb, &dest_r))
		return 0;
	__builtin_memcpy(dest_r.text_buf, r->text_buf, r->info->text_len);
	dest_r.info->text_len = r->info->text_len;
	dest_r.info->facility = r->info->facility;
	dest_r.info->level = r->info->level;
	dest_r.info->flags = r->info->flags;
	dest_r.info->ts_nsec = r->info->ts_nsec;
	dest_r.info->caller_id = r->info->caller_id;
	__builtin_memcpy(&dest_r.info->dev_info, &r->info->dev_info, sizeof(dest_r.info->dev_info));
	prb_finalize_record(&e);
	return prb_entry_text_space(&e);
}

char setup_text_buf[PRINTK_MESSAGE_MAX];

void log_buffer_switch(bool percpu_ready)
{
	struct prb_record_buffers r;
	struct printk_info info;
	unsigned int text_size = 0;
	unsigned long flags;
	u64 seq;

	if (percpu_ready)
		WRITE_ONCE(printk_percpu_data_ready_flag, true);
	if (log_buf != early_text)
		return;  // switched already
	if (!new_log_buf_len)
		log_buf_add_cpu();
	if (!new_log_buf_len) {
		if (percpu_ready)
			print_log_buf_usage_stats();
		return;
	}

	u32 new_descs_count = new_log_buf_len >> PRB_AVGBITS;
	if (new_descs_count == 0) {
		pr_err("new_log_buf_len: %lu too small\n", (unsigned long)new_log_buf_len);
		goto out;
	}
	// Near 2 GiB the info array alone exceeds the address space: its size would wrap.
	if ((u64)new_descs_count * sizeof(struct printk_info) > (u64)(size_t)-1) {
		pr_err("log_buf_len: %lu text bytes not available\n", (unsigned long)new_log_buf_len);
		goto out;
	}
	{
		size_t descs_size = new_descs_count * sizeof(struct prb_desc);
		size_t infos_size = new_descs_count * sizeof(struct printk_info);
		char *new_log_buf = (char *)log_early_alloc(new_log_buf_len);
		if (!new_log_buf) {
			pr_err("log_buf_len: %lu text bytes not available\n", (unsigned long)new_log_buf_len);
			goto out;
		}
		auto *new_descs = (struct prb_desc *)log_early_alloc(descs_size);
		if (!new_descs) {
			pr_err("log_buf_len: %zu desc bytes not available\n", descs_size);
			log_early_free(new_log_buf, new_log_buf_len);
			goto out;
		}
		auto *new_infos = (struct printk_info *)log_early_alloc(infos_size);
		if (!new_infos) {
			pr_err("log_buf_len: %zu info bytes not available\n", infos_size);
			log_early_free(new_descs, descs_size);
			log_early_free(new_log_buf, new_log_buf_len);
			goto out;
		}

		prb_record_buffers_init(&r, &info, setup_text_buf, sizeof(setup_text_buf));
		prb_init_ring(&printk_rb_dynamic, new_log_buf, __builtin_ctz(new_log_buf_len), new_descs,
			      __builtin_ctz(new_descs_count), new_infos);

		local_irq_save(flags);
		log_buf_len = new_log_buf_len;
		log_buf = new_log_buf;
		new_log_buf_len = 0;
		u64 free = EARLY_LOG_BUF_LEN;
		prb_for_each_record(0, &printk_rb_static, seq, &r) {
			text_size = add_to_rb(&printk_rb_dynamic, &r);
			free = text_size > free ? 0 : free - text_size;
		}
		prb = &printk_rb_dynamic;
		local_irq_restore(flags);

		// Records that arrived meanwhile (from NMI context).
		prb_for_each_record(seq, &printk_rb_static, seq, &r) {
			text_size = add_to_rb(&printk_rb_dynamic, &r);
			free = text_size > free ? 0 : free - text_size;
		}
		u64 end = prb_end_seq(&printk_rb_static);
		if (seq != end)
			pr_err("dropped %llu messages\n", (unsigned long long)(end - seq));
		print_log_buf_usage_stats();
		pr_info("early log buf free: %u(%u%%)\n", (u32)free,
			(u32)(((u32)free * 100) >> PRB_EARLY_SIZE_BITS));
		return;
	}
out:
	print_log_buf_usage_stats();
}

} // namespace

int log_buf_len_setup(char *str)
{
	if (!str || !*str)
		return -EINVAL;
	// memparse keeps 64 bits: "4G" must not wrap to 0 before the clamp.
	log_buf_len_update(memparse(str, &str));
	return 0;
}

struct printk_ringbuffer printk_rb_static = {
	{ PRB_EARLY_COUNT_BITS, early_descs.d, early_infos.i, ATOMIC_INIT((int)EARLY_DESC0_ID),
	  ATOMIC_INIT((int)EARLY_DESC0_ID), ATOMIC_INIT(0) },
	{ PRB_EARLY_SIZE_BITS, early_text, ATOMIC_INIT(-(int)EARLY_LOG_BUF_LEN),
	  ATOMIC_INIT(-(int)EARLY_LOG_BUF_LEN) },
	ATOMIC_INIT(0),
};

early_param("log_buf_len", log_buf_len_setup);

// Start-up memory for the dynamic ring: the kernel takes it from the boot-time block allocator
// (log_buf_boot.cpp); a build without one keeps the early ring.
__attribute__((weak)) void *log_early_alloc(size_t)
{
	return nullptr;
}

__attribute__((weak)) void log_early_free(void *, size_t)
{
}

void log_buf_setup(void)
{
	log_buffer_switch(false);
}

void log_buf_setup_percpu(void)
{
	log_buffer_switch(true);
}

char *log_text_array_get(void)
{
	return log_buf;
}

u32 log_text_size_get(void)
{
	return log_buf_len;
}
