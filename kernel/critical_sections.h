#pragma once

#include <cstdint>

// Kernel critical sections in guest memory: atomic fast paths, the
// section's event under contention. And the per-thread IRQL byte.
namespace kernel {

// `section` is the guest address after the alias step.
void EnterCriticalSectionCore(uint32_t section);
void LeaveCriticalSectionCore(uint32_t section);
bool TryEnterCriticalSectionCore(uint32_t section);

// The section the game's alias list puts in place of `section`.
uint32_t AliasedCriticalSection(uint32_t section);

uint8_t CurrentIrql();
void SetCurrentIrql(uint8_t irql);


}  // namespace kernel
