// Boards whose firmware identification says which reset method works on them: consulted once
// at late start-up when no "reboot=" option chose a method.
#include <asm/reboot.h>
#include <zantor/printk.h>
#include <zantor/string.h>

struct reboot_dmi_match {
	int field;         // enum dmi_field
	const char *text;  // the field must contain it
};

struct reboot_dmi_quirk {
	int method;
	const char *name;
	struct reboot_dmi_match match[3];  // unused slots have a null text
};

#define SYS(v, p) { { DMI_SYS_VENDOR, v }, { DMI_PRODUCT_NAME, p } }
#define SYS_BOARD(v, p, b) { { DMI_SYS_VENDOR, v }, { DMI_PRODUCT_NAME, p }, { DMI_BOARD_NAME, b } }
#define BOARD(v, b) { { DMI_BOARD_VENDOR, v }, { DMI_BOARD_NAME, b } }

static const struct reboot_dmi_quirk reboot_dmi_quirks[] = {
	{ 'k', "Acer Aspire One A110", SYS("Acer", "AOA110") },
	{ 'e', "Acer TravelMate X514-51T", SYS("Acer", "TravelMate X514-51T") },
	{ 'p', "Apple MacBook5", SYS("Apple Inc.", "MacBook5") },
	{ 'p', "Apple MacBook6,1", SYS("Apple Inc.", "MacBook6,1") },
	{ 'p', "Apple MacBookPro5", SYS("Apple Inc.", "MacBookPro5") },
	{ 'p', "Apple Macmini3,1", SYS("Apple Inc.", "Macmini3,1") },
	{ 'p', "Apple iMac9,1", SYS("Apple Inc.", "iMac9,1") },
	{ 'p', "Apple iMac10,1", SYS("Apple Inc.", "iMac10,1") },
	{ 'p', "ASRock Q1900DC-ITX", BOARD("ASRock", "Q1900DC-ITX") },
	{ 'b', "ASUS P4S800", BOARD("ASUSTeK Computer INC.", "P4S800") },
	{ 'a', "ASUS EeeBook X205TA", SYS("ASUSTeK COMPUTER INC.", "X205TA") },
	{ 'a', "ASUS EeeBook X205TAW", SYS("ASUSTeK COMPUTER INC.", "X205TAW") },
	{ 'p', "Certec BPC600", SYS("Certec", "BPC600") },
	{ 'b', "Dell DXP061", SYS("Dell Inc.", "Dell DXP061") },
	{ 'b', "Dell E520", SYS("Dell Inc.", "Dell DM061") },
	{ 'p', "Dell Latitude E5410", SYS("Dell Inc.", "Latitude E5410") },
	{ 'p', "Dell Latitude E5420", SYS("Dell Inc.", "Latitude E5420") },
	{ 'p', "Dell Latitude E6320", SYS("Dell Inc.", "Latitude E6320") },
	{ 'p', "Dell Latitude E6420", SYS("Dell Inc.", "Latitude E6420") },
	{ 'b', "Dell OptiPlex 330", SYS_BOARD("Dell Inc.", "OptiPlex 330", "0KP561") },
	{ 'b', "Dell OptiPlex 360", SYS_BOARD("Dell Inc.", "OptiPlex 360", "0T656F") },
	{ 'b', "Dell OptiPlex 745", SYS("Dell Inc.", "OptiPlex 745") },
	{ 'b', "Dell OptiPlex 745", SYS_BOARD("Dell Inc.", "OptiPlex 745", "0MM599") },
	{ 'b', "Dell OptiPlex 745", SYS_BOARD("Dell Inc.", "OptiPlex 745", "0KW626") },
	{ 'b', "Dell OptiPlex 760", SYS_BOARD("Dell Inc.", "OptiPlex 760", "0G919G") },
	{ 'p', "Dell OptiPlex 990 BIOS A0x",
	  { { DMI_SYS_VENDOR, "Dell Inc." }, { DMI_PRODUCT_NAME, "OptiPlex 990" }, { DMI_BIOS_VERSION, "A0" } } },
	{ 'b', "Dell PowerEdge 300", SYS("Dell Computer Corporation", "PowerEdge 300/") },
	{ 'b', "Dell PowerEdge 1300", SYS("Dell Computer Corporation", "PowerEdge 1300/") },
	{ 'b', "Dell PowerEdge 2400", SYS("Dell Computer Corporation", "PowerEdge 2400") },
	{ 'p', "Dell PowerEdge C6100", SYS("Dell", "C6100") },
	{ 'p', "Dell Precision M6600", SYS("Dell Inc.", "Precision M6600") },
	{ 'b', "Dell Precision T5400", SYS("Dell Inc.", "Precision WorkStation T5400") },
	{ 'b', "Dell Precision T7400", SYS("Dell Inc.", "Precision WorkStation T7400") },
	{ 'b', "Dell XPS710", SYS("Dell Inc.", "Dell XPS710") },
	{ 'a', "Dell OptiPlex 7450 AIO", SYS("Dell Inc.", "OptiPlex 7450 AIO") },
	{ 'b', "HP Compaq Laptop", SYS("Hewlett-Packard", "HP Compaq") },
	{ 'p', "Zotac ZBOX CI327 nano", SYS("NA", "ZBOX-CI327NANO-GS-01") },
	{ 'b', "Sony VGN-Z540N", SYS("Sony Corporation", "VGN-Z540N") },
};

static bool reboot_dmi_matches(const struct reboot_hw_ops *hw, const struct reboot_dmi_quirk *q)
{
	for (const struct reboot_dmi_match &m : q->match) {
		if (!m.text)
			continue;
		const char *value = hw->dmi_field(m.field);
		if (!value || !strstr(value, m.text))
			return false;
	}
	return true;
}

static const char *reboot_method_name(int method)
{
	switch (method) {
	case 'a': return "ACPI";
	case 'b': return "BIOS";
	case 'p': return "PCI";
	default: return "KBD";
	}
}

void reboot_dmi_quirks_apply(void)
{
	const struct reboot_hw_ops *hw = reboot_hw;
	bool matched = false;

	if (!reboot_method_is_default)
		return;
	for (const struct reboot_dmi_quirk &q : reboot_dmi_quirks) {
		if (!reboot_dmi_matches(hw, &q))
			continue;
		if (q.method == 'e') {
			if (!hw->efi_runtime_enabled())
				continue;
			matched = true;
			if (reboot_method != 'e') {
				reboot_method = 'e';
				pr_info("reboot: %s series board detected. Selecting EFI-method for reboot.\n", q.name);
			}
			continue;
		}
		matched = true;
		if (reboot_method == q.method)
			continue;
		reboot_method = q.method;
		if (q.method == 'k')
			pr_info("reboot: %s series board detected. Selecting %s-method for reboot.\n", q.name,
				reboot_method_name(q.method));
		else
			pr_info("reboot: %s series board detected. Selecting %s-method for reboots.\n", q.name,
				reboot_method_name(q.method));
	}
	if (!matched && hw->acpi_reduced_hw_efi_reset() && hw->efi_runtime_enabled())
		reboot_method = 'e';
}
