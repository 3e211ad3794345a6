// What the start-up and parameter code ask of the security modules.
#pragma once

// Reasons for a lock-down check (the subset callers here use).
enum lockdown_reason {
	LOCKDOWN_NONE = 0,
	LOCKDOWN_MODULE_PARAMETERS = 5,
};

// 0 when the operation is allowed, -EPERM when the kernel is locked down against it.
[[nodiscard]] int security_locked_down(enum lockdown_reason what);

// Early set-up of the security modules (start-up) and the main set-up.
void early_security_init(void);
void security_init(void);
