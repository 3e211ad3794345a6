// The x86 vector space of every CPU: exceptions below 0x20, device vectors handed out by the
// vector allocator, the 16 legacy ISA vectors, the system-call gate and the fixed system vectors
// at the top.
#pragma once

constexpr unsigned int NR_VECTORS = 256;
constexpr unsigned int FIRST_EXTERNAL_VECTOR = 0x20;
// The legacy ISA interrupts n = 0..15 sit on 0x30 + n of CPU 0.
constexpr unsigned int ISA_IRQ_VECTOR_FIRST = 0x30;
constexpr unsigned int ISA_IRQ_VECTOR(unsigned int irq) { return ISA_IRQ_VECTOR_FIRST + irq; }
constexpr unsigned int IA32_SYSCALL_VECTOR = 0x80;
// Device vectors run up to, not including, this one; the rest are system vectors.
constexpr unsigned int FIRST_SYSTEM_VECTOR = 0xeb;

constexpr unsigned int LOCAL_TIMER_VECTOR = 0xec;
// Shut-down managed interrupts point their hardware here.
constexpr unsigned int MANAGED_IRQ_SHUTDOWN_VECTOR = 0xef;
constexpr unsigned int HYPERVISOR_CALLBACK_VECTOR = 0xf3;
constexpr unsigned int DEFERRED_ERROR_VECTOR = 0xf4;
constexpr unsigned int IRQ_WORK_VECTOR = 0xf6;
constexpr unsigned int X86_PLATFORM_IPI_VECTOR = 0xf7;
constexpr unsigned int REBOOT_VECTOR = 0xf8;
constexpr unsigned int THRESHOLD_APIC_VECTOR = 0xf9;
constexpr unsigned int THERMAL_APIC_VECTOR = 0xfa;
constexpr unsigned int CALL_FUNCTION_SINGLE_VECTOR = 0xfb;
constexpr unsigned int CALL_FUNCTION_VECTOR = 0xfc;
constexpr unsigned int RESCHEDULE_VECTOR = 0xfd;
constexpr unsigned int ERROR_APIC_VECTOR = 0xfe;
constexpr unsigned int SPURIOUS_APIC_VECTOR = 0xff;

// The entry stubs: one 8-byte stub per device vector from 0x20, one per vector from 0xeb.
constexpr unsigned int IRQ_ENTRY_STUB_SIZE = 8;
constexpr unsigned int NR_EXTERNAL_VECTORS = FIRST_SYSTEM_VECTOR - FIRST_EXTERNAL_VECTOR;
constexpr unsigned int NR_SPURIOUS_STUBS = NR_VECTORS - FIRST_SYSTEM_VECTOR;
