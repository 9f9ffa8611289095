#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/xbe_image.h"

namespace kernel {
class Thread;
}

// Boot of the game executable: guest memory, headers and preloaded sections,
// kernel data, dispatch tables, kernel imports, file-system mounts, what a
// previous instance handed over (launch.bin, display.bin), and the main
// guest thread. Also the kept display carried across a relaunch.

namespace runtime {

// Once, on the main thread, after the game-code library is loaded. `name` is
// for messages; `disc_folder` is empty when the disc image is installed.
bool BootTitle(std::vector<uint8_t> executable, const std::string& name, const std::string& disc_folder,
               const std::string& hard_disk_root);

// The executable BootTitle parsed; null before.
const XbeImage* LoadedImage();
// The main guest thread once started; null before.
std::shared_ptr<kernel::Thread> MainGuestThread();

std::string LaunchFilePath();
std::string DisplayFilePath();

void WriteDisplayFile(uint32_t common, uint32_t format, uint32_t size, const void* pixels, uint32_t byte_count);
uint32_t GetKeptDisplaySurface();
void SetKeptDisplaySurface(uint32_t surface);
void MarkDisplayFile();
void SetDisplayFileText(std::string text);
bool IsKeptDisplayMarked();
std::string KeptDisplayText();

// Test hook: forgets the boot's process-wide state so another boot can run.
void ResetBootForTest();

}  // namespace runtime
