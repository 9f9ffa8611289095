#include "ui/ui_aspect.h"

#include <atomic>

namespace {
std::atomic<uint32_t> mode{0};
}

void SetUiAspectMode(uint32_t value) { mode = value; }
uint32_t GetUiAspectMode() { return mode.load(); }
bool IsUiAspectActive() { return false; }
