#include "app/runtime_hooks.h"

namespace {
GuestRuntimeHooks hooks;  // set once at start-up, before the threads that read it
}

void SetGuestRuntimeHooks(const GuestRuntimeHooks& new_hooks) { hooks = new_hooks; }
const GuestRuntimeHooks& GetGuestRuntimeHooks() { return hooks; }
