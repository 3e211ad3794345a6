// The EFI entries the header advertises. The EFI path is not built yet: the PE entry reports
// EFI_UNSUPPORTED to the firmware and the hand-over entry stops.
#include "boot.h"

constexpr u32 EFI_UNSUPPORTED = 0x80000003;

extern "C" u32 efi_pe_entry(void *image_handle, void *system_table)
{
	(void)image_handle;
	(void)system_table;
	return EFI_UNSUPPORTED;
}

extern "C" [[noreturn]] void efi32_handover_entry(void *image_handle, void *system_table,
						  struct boot_params *bp)
{
	(void)image_handle;
	(void)system_table;
	(void)bp;
	boot_halt();
}
