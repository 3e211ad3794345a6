// Static calls: calls through a key whose target is changed by rewriting a trampoline.
#pragma once

#include <asm/static_call.h>
