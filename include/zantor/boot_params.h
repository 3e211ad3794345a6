// The boot-protocol header and the 4,096-byte boot-parameter block that the boot image fills
// and the kernel image reads. One layout for the whole system; offsets are fixed by the protocol.
#pragma once

#include <zantor/types.h>

struct __attribute__((packed)) boot_header {
	u8  setup_sector_count;        // 0x1F1
	u16 root_readonly;             // 0x1F2
	u32 protected_part_paragraphs; // 0x1F4
	u16 legacy_ram_size;           // 0x1F8
	u16 video_mode_request;        // 0x1FA
	u16 root_device;               // 0x1FC
	u16 boot_signature;            // 0x1FE
	u8  setup_jump[2];             // 0x200
	u32 header_magic;              // 0x202 "HdrS"
	u16 protocol_version;          // 0x206
	u32 realmode_switch_hook;      // 0x208
	u16 start_sys_segment;         // 0x20C
	u16 version_string_offset;     // 0x20E
	u8  loader_type;               // 0x210
	u8  load_flags;                // 0x211
	u16 setup_copy_size;           // 0x212
	u32 protected_entry;           // 0x214
	u32 ramdisk_address;           // 0x218
	u32 ramdisk_length;            // 0x21C
	u32 legacy_bootsect_hook;      // 0x220
	u16 setup_heap_end;            // 0x224
	u8  loader_version_ext;        // 0x226
	u8  loader_type_ext;           // 0x227
	u32 command_line_address;      // 0x228
	u32 ramdisk_max_address;       // 0x22C
	u32 load_alignment;            // 0x230
	u8  may_relocate;              // 0x234
	u8  min_alignment_log2;        // 0x235
	u16 ext_load_flags;            // 0x236
	u32 command_line_max;          // 0x238
	u32 platform_subarch;          // 0x23C
	u64 platform_subarch_data;     // 0x240
	u32 payload_start;             // 0x248
	u32 payload_size;              // 0x24C
	u64 setup_data;                // 0x250
	u64 preferred_address;         // 0x258
	u32 init_window_size;          // 0x260
	u32 efi_handover_offset;       // 0x264
	u32 image_info_offset;         // 0x268
};

constexpr u32 BOOT_HEADER_OFFSET = 0x1F1;
constexpr u32 BOOT_HEADER_SIZE = 123;
constexpr u32 BOOT_HEADER_MAGIC = 0x53726448; // "HdrS"
constexpr u16 BOOT_PROTOCOL_VERSION = 0x020F;

// load_flags
constexpr u8 LOADED_HIGH = 0x01;
constexpr u8 RANDOMIZED_PLACEMENT = 0x02;
constexpr u8 CAN_USE_HEAP = 0x80;
// ext_load_flags
constexpr u16 XLF_EFI_HANDOVER_32 = 0x0004;
constexpr u16 XLF_MEM_ENCRYPTION = 0x0080;

struct __attribute__((packed)) e820_entry {
	u64 addr;
	u64 size;
	u32 type;
};
constexpr u32 E820_MAX_ENTRIES = 128;
constexpr u32 E820_TYPE_RAM = 1;

struct __attribute__((packed)) firmware_info {
	char loader_signature[4];
	u32 systab;
	u32 memdesc_size;
	u32 memdesc_version;
	u32 memmap;
	u32 memmap_size;
	u32 systab_hi;
	u32 memmap_hi;
};

struct __attribute__((packed)) screen_info {
	u8  cursor_col;      // +0x00
	u8  cursor_row;      // +0x01
	u16 ext_mem_kib;     // +0x02
	u16 video_page;      // +0x04
	u8  video_mode;      // +0x06
	u8  video_cols;      // +0x07
	u8  reserved1[2];    // +0x08
	u16 video_ega_bx;    // +0x0A
	u8  reserved2[2];    // +0x0C
	u8  video_lines;     // +0x0E
	u8  video_type;      // +0x0F: 1 = VGA text
	u16 char_height;     // +0x10
	u8  graphics[46];    // +0x12: framebuffer description filled by the EFI path
};
constexpr u8 VIDEO_TYPE_VGA = 0x01;
constexpr u8 VIDEO_TYPE_EFI = 0x70;

struct __attribute__((packed)) boot_params {
	struct screen_info screen_info;     // 0x000
	u8  apm_bios_info[20];              // 0x040
	u8  reserved_054[4];                // 0x054
	u64 trusted_boot_addr;              // 0x058
	u8  cpu_speed_info[16];             // 0x060
	u64 acpi_rsdp_address;              // 0x070
	u8  reserved_078[8];                // 0x078
	u8  legacy_disk0[16];               // 0x080
	u8  legacy_disk1[16];               // 0x090
	u8  bios_sys_desc[16];              // 0x0A0
	u8  ofw_header[16];                 // 0x0B0
	u32 ramdisk_address_high;           // 0x0C0
	u32 ramdisk_length_high;            // 0x0C4
	u32 command_line_address_high;      // 0x0C8
	u8  reserved_0cc[112];              // 0x0CC
	u32 cc_blob_address;                // 0x13C
	u8  edid[128];                      // 0x140
	struct firmware_info firmware_info; // 0x1C0
	u32 ext_memory_kib;                 // 0x1E0
	u32 scratch_word;                   // 0x1E4
	u8  e820_count;                     // 0x1E8
	u8  edd_count;                      // 0x1E9
	u8  mbr_signature_count;            // 0x1EA
	u8  keyboard_status;                // 0x1EB
	u8  secure_boot_state;              // 0x1EC
	u8  reserved_1ed[2];                // 0x1ED
	u8  stale_marker;                   // 0x1EF
	u8  reserved_1f0;                   // 0x1F0
	struct boot_header hdr;             // 0x1F1
	u8  reserved_26c[36];               // 0x26C
	u32 mbr_signatures[16];             // 0x290
	struct e820_entry e820_list[E820_MAX_ENTRIES]; // 0x2D0
	u8  reserved_cd0[48];               // 0xCD0
	u8  edd_records[492];               // 0xD00
	u8  reserved_eec[276];              // 0xEEC
};

static_assert(sizeof(struct boot_header) == BOOT_HEADER_SIZE);
static_assert(sizeof(struct screen_info) == 64);
static_assert(sizeof(struct firmware_info) == 32);
static_assert(sizeof(struct e820_entry) == 20);
static_assert(sizeof(struct boot_params) == 4096);
static_assert(__builtin_offsetof(struct boot_params, acpi_rsdp_address) == 0x070);
static_assert(__builtin_offsetof(struct boot_params, ramdisk_address_high) == 0x0C0);
static_assert(__builtin_offsetof(struct boot_params, cc_blob_address) == 0x13C);
static_assert(__builtin_offsetof(struct boot_params, firmware_info) == 0x1C0);
static_assert(__builtin_offsetof(struct boot_params, ext_memory_kib) == 0x1E0);
static_assert(__builtin_offsetof(struct boot_params, scratch_word) == 0x1E4);
static_assert(__builtin_offsetof(struct boot_params, e820_count) == 0x1E8);
static_assert(__builtin_offsetof(struct boot_params, stale_marker) == 0x1EF);
static_assert(__builtin_offsetof(struct boot_params, hdr) == BOOT_HEADER_OFFSET);
static_assert(__builtin_offsetof(struct boot_params, hdr.setup_jump) == 0x200);
static_assert(__builtin_offsetof(struct boot_params, hdr.command_line_address) == 0x228);
static_assert(__builtin_offsetof(struct boot_params, hdr.load_alignment) == 0x230);
static_assert(__builtin_offsetof(struct boot_params, hdr.init_window_size) == 0x260);
static_assert(__builtin_offsetof(struct boot_params, hdr.image_info_offset) == 0x268);
static_assert(__builtin_offsetof(struct boot_params, mbr_signatures) == 0x290);
static_assert(__builtin_offsetof(struct boot_params, e820_list) == 0x2D0);
static_assert(__builtin_offsetof(struct boot_params, edd_records) == 0xD00);

// The image_info record that image_info_offset points at.
struct image_info {
	char magic[4];       // "ZwoK"
	u32 header_length;   // 16
	u32 total_length;    // 16
	u32 max_setup_data;  // highest setup_data type the kernel accepts
};
static_assert(sizeof(struct image_info) == 16);

struct __attribute__((packed)) setup_data {
	u64 next;
	u32 type;
	u32 len;
	u8 data[];
};
constexpr u32 SETUP_INDIRECT = 0x80000000;

// Where the kernel image is linked: physical 16 MiB, virtual 3 GiB above that.
constexpr u32 KERNEL_PHYS_BASE = 0x01000000;
constexpr u32 KERNEL_PAGE_OFFSET = 0xC0000000;
constexpr u32 KERNEL_VIRT_BASE = KERNEL_PAGE_OFFSET + KERNEL_PHYS_BASE;
constexpr u32 COMMAND_LINE_SIZE = 2048;
