/*
 * Starts the guest title and carries a display image and text from one run to the next. BootTitle
 * parses the executable, fills guest memory with its headers and preloaded sections, binds kernel
 * imports, mounts files, reads the previous run's handover files and starts the main guest thread.
 * All process-wide state here sits behind one mutex, and launch_file_path must be set before
 * either handover path can be derived. A previous run writes display.bin through WriteDisplayFile;
 * the next boot rebuilds it as a guest surface, but only when launch data is also present.
 */
#include "runtime/boot.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/log.h"
#include "files/guest_paths.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "kernel/scheduling.h"
#include "kernel/threads.h"
#include "platform/hostfile/regular_file.h"
#include "runtime/dispatch.h"
#include "runtime/kernel_data.h"
#include "runtime/kernel_exports.h"
#include "title/game_descriptor.h"

namespace runtime {
namespace {

constexpr uint32_t kDisplayMagic = 0x50535044;  // "DPSP"
constexpr uint32_t kMaxDisplayPixels = 0x800000;
constexpr uint32_t kMaxDisplayText = 1040;

struct DisplayHeader {
  uint32_t magic;
  uint32_t common;
  uint32_t format;
  uint32_t size;
  uint32_t pixel_bytes;
  uint32_t marked;
  uint32_t text_length;
};
static_assert(sizeof(DisplayHeader) == 28);

// Guards every variable below. DisplayFilePath locks it through LaunchFilePath, so it must never
// be called with this mutex held.
std::mutex boot_state_mutex;
std::unique_ptr<XbeImage> loaded_image;
std::shared_ptr<kernel::Thread> main_thread;
std::string launch_file_path;
// Guest address of the rebuilt surface block; 0 when there is none.
uint32_t kept_display_surface = 0;
bool kept_marked = false;
std::string kept_text;
// The next_ pair feeds WriteDisplayFile and is never cleared by it. The kept_ values come from the
// previous run's file.
bool next_marked = false;
std::string next_text;

// Rounds up to a multiple of 16, e.g. 0x35 becomes 0x40.
uint32_t AlignUp16(uint32_t value) { return (value + 15u) & ~15u; }

// Copies a preloaded section, bounded by the file's bytes and by the image's
// committed range.
void LoadSection(const XbeImage& image, const XbeSection& section) {
  // Trace: with 0x1000 file bytes, raw_address 0xF00, raw_size 0x200 and virtual_size 0x300, the
  // length is first 0x200 and is then clamped to the 0x100 bytes left in the file.
  uint64_t length = std::min(section.virtual_size, section.raw_size);
  if (section.raw_address >= image.bytes.size()) length = 0;
  length = std::min<uint64_t>(length, image.bytes.size() - std::min<uint64_t>(section.raw_address, image.bytes.size()));
  if (length == 0) return;
  if (!kernel::IsGuestRangeCommitted(section.virtual_address, length)) {
    LogPrint(kLogError, "boot: section %s at %08X+%X lies outside the image", section.name.c_str(),
             section.virtual_address, static_cast<uint32_t>(length));
    return;
  }
  kernel::CopyToGuest(section.virtual_address, image.bytes.data() + section.raw_address, length);
}

void BindKernelImports(uint32_t thunk) {
  uint32_t missing = 0;
  // Walks the thunk table until a zero entry or an uncommitted slot.
  for (uint32_t slot = thunk; kernel::IsGuestRangeCommitted(slot, 4); slot += 4) {
    uint32_t value = kernel::ReadGuestU32(slot);
    if (value == 0) break;
    // The top bit is masked off to get the ordinal.
    uint32_t ordinal = value & 0x7FFFFFFF;
    uint32_t data = KernelDataAddress(ordinal);
    // A kernel data export's address is preferred; otherwise the slot gets the ordinal's synthetic
    // thunk address. Unimplemented ordinals are still bound, so they fail only when called.
    kernel::WriteGuestU32(slot, data != 0 ? data : KernelThunkAddress(ordinal));
    if (!IsKernelExportImplemented(ordinal)) {
      LogPrint(kLogWarning, "boot: kernel import %u (%s) has no implementation", ordinal, KernelExportName(ordinal));
      ++missing;
    }
  }
  LogPrint(kLogDebug, "boot: kernel imports resolved, %u missing", missing);
}

// The handover files are the previous run's: anything else at their paths
// is said and left alone.
bool ReadHandoverFile(const std::string& path, std::vector<uint8_t>& out, uint64_t limit) {
  const platform::FileReadResult read = platform::ReadRegularFile(path, out, limit);
  // A missing file is expected and stays silent; every other non-OK result is logged. All failures
  // return false.
  if (read != platform::FileReadResult::kOk && read != platform::FileReadResult::kMissing) {
    LogPrint(kLogInfo, "boot: %s ignored: %s", path.c_str(), platform::FileReadResultText(read));
  }
  return read == platform::FileReadResult::kOk;
}

void ReadKeptDisplay() {
  // File size cap: header, the largest pixel block and the largest text.
  const uint64_t largest = sizeof(DisplayHeader) + uint64_t{kMaxDisplayPixels} + kMaxDisplayText;
  std::vector<uint8_t> bytes;
  if (!ReadHandoverFile(DisplayFilePath(), bytes, largest)) return;
  DisplayHeader header{};
  if (bytes.size() < sizeof(header)) return;
  std::memcpy(&header, bytes.data(), sizeof(header));
  // A zero pixel count is rejected along with the wrong magic and oversized fields.
  if (header.magic != kDisplayMagic || header.pixel_bytes < 1 || header.pixel_bytes > kMaxDisplayPixels ||
      header.text_length > kMaxDisplayText) {
    return;
  }
  const size_t pixels_end = sizeof(header) + size_t{header.pixel_bytes};
  if (bytes.size() < pixels_end) return;
  // The block holds a five-word surface record at its start and the pixels 64 bytes in.
  uint32_t block = kernel::AllocateContiguousMemory(header.pixel_bytes + 64, 0, 0xFFFFFFFF, 4096);
  if (block == 0) return;
  kernel::CopyToGuest(block + 64, bytes.data() + sizeof(header), header.pixel_bytes);
  std::string text;
  // The text is kept only when all of it is present; a short file still keeps its pixels.
  if (bytes.size() >= pixels_end + header.text_length) {
    text.assign(reinterpret_cast<const char*>(bytes.data()) + pixels_end, header.text_length);
  }
  // The record points at the pixels by physical address and repeats the header's format and size.
  const uint32_t surface[5] = {(header.common & 0xFFFF0000) | 1, kernel::GetPhysicalAddress(block + 64), 0,
                               header.format, header.size};
  kernel::CopyToGuest(block, surface, sizeof(surface));
  std::lock_guard lock(boot_state_mutex);
  kept_display_surface = block;
  kept_marked = header.marked != 0;
  kept_text = std::move(text);
  LogPrint(kLogDebug, "boot: display kept from the previous run, %u bytes%s", header.pixel_bytes,
           kept_marked ? ", marked" : "");
}

void ReadLaunchData() {
  uint8_t bytes[4096];
  size_t got = 0;
  const platform::FileReadResult read = platform::ReadRegularFileHead(LaunchFilePath(), bytes, sizeof bytes, &got);
  if (read != platform::FileReadResult::kOk) {
    if (read != platform::FileReadResult::kMissing) {
      LogPrint(kLogInfo, "boot: %s ignored: %s", LaunchFilePath().c_str(), platform::FileReadResultText(read));
    }
    return;
  }
  // Only the bytes actually read are copied; the rest of the page is as allocated.
  uint32_t page = kernel::AllocateContiguousMemory(4096, 0, 0xFFFFFFFF, 4096);
  if (page != 0) kernel::CopyToGuest(page, bytes, got);
  std::error_code ignored;
  // The launch file is deleted once read, even if no page was obtained, so a launch is consumed
  // once.
  std::filesystem::remove(LaunchFilePath(), ignored);
  if (page == 0) return;
  kernel::WriteGuestU32(LaunchDataPageAddress(), page);
  LogPrint(kLogDebug, "boot: launch data from the previous run, type %u", kernel::ReadGuestU32(page));
  // The kept display is read only after launch data was handed over.
  ReadKeptDisplay();
}

}  // namespace

bool BootTitle(std::vector<uint8_t> executable, const std::string& name, const std::string& disc_folder,
               const std::string& hard_disk_root) {
  if (!kernel::ReserveGuestSpace()) return false;
  const GameDescriptor& title = GetGameDescriptor();
  kernel::SetSingleCoreGuestMode(title.single_core_guest);

  // The sequence below is fixed. Memory must exist before copies, game-code exports must be
  // installed before BuildDispatchTable, and the launch path must be set before the handover files
  // are read.
  auto parsed = std::make_unique<XbeImage>();
  std::string error;
  if (!ParseXbeHeader(*parsed, std::move(executable), error)) {
    LogPrint(kLogError, "boot: %s: %s", name.c_str(), error.c_str());
    return false;
  }
  // Kept from here on: section loads read the executable's bytes.
  const XbeImage* image;
  {
    std::lock_guard lock(boot_state_mutex);
    // Kept from here on: section loads read the executable's bytes.
    loaded_image = std::move(parsed);
    image = loaded_image.get();
  }
  // The executable must match the translated code's entry, or the recompiled functions would not
  // fit its addresses.
  if (image->entry_point != GuestEntryPoint()) {
    LogPrint(kLogError, "boot: %s entry %08X does not match the recompiled entry %08X, wrong executable",
             name.c_str(), image->entry_point, GuestEntryPoint());
    return false;
  }
  LogPrint(kLogDebug, "boot: title %08X, entry %08X, %zu sections", image->title_id, image->entry_point,
           image->sections.size());
  for (const XbeLibraryVersion& library : image->libraries) {
    LogPrint(kLogDebug, "boot: library %-8s %u.%u.%u", library.name.c_str(), library.major, library.minor,
             library.build);
  }

  if (!kernel::InitGuestMemory(image->base_address, image->size_of_image)) {
    LogPrint(kLogError, "boot: %s: no guest memory for the image", name.c_str());
    return false;
  }
  // Headers are copied up to size_of_headers, or up to the file's length if that is shorter.
  kernel::CopyToGuest(image->base_address, image->bytes.data(),
                      std::min<uint64_t>(image->bytes.size(), image->size_of_headers));
  for (size_t i = 0; i < image->sections.size(); ++i) {
    const XbeSection& section = image->sections[i];
    if ((section.flags & kXbeSectionPreload) == 0) continue;
    LoadSection(*image, section);
    // Sets word 24 of each preloaded section's header to 1, after its bytes are copied.
    kernel::WriteGuestU32(image->section_headers_address + kXbeSectionHeaderSize * static_cast<uint32_t>(i) + 24, 1);
  }
  // The title hook sees loaded sections but runs before kernel data and imports are set up.
  if (title.on_image_loaded != nullptr) title.on_image_loaded();

  if (!InitKernelData()) {
    LogPrint(kLogError, "boot: the kernel clock could not be started");
    return false;
  }
  BuildDispatchTable();
  BindKernelImports(image->kernel_thunk_address);
  files::MountFileSystem(disc_folder, hard_disk_root);

  {
    std::lock_guard lock(boot_state_mutex);
    // Every handover file is derived from this path, so it must be set before ReadLaunchData.
    launch_file_path = hard_disk_root + "/launch.bin";
  }
  ReadLaunchData();
  std::error_code ignored;
  // display.bin is removed whether it was used or not, so a stale image never survives into a
  // later boot.
  std::filesystem::remove(DisplayFilePath(), ignored);

  const XbeTlsDirectory& tls = image->tls;
  // Trace: 0x30 raw TLS bytes plus 5 zero-fill bytes gives 0x35, which aligns to 0x40 and adds 4
  // for a size of 0x44. With no TLS directory the size is 0.
  uint32_t tls_size = image->tls_address != 0
                          ? AlignUp16(tls.raw_data_end - tls.raw_data_start + tls.zero_fill) + 4
                          : 0;
  // The stack is at least 0x10000 bytes.
  uint32_t stack_size = std::max<uint32_t>(0x10000, image->stack_commit);
  auto thread = kernel::CreateGuestThread(stack_size, tls_size, 0, image->entry_point, 0, false);
  // On failure loaded_image stays set but main_thread stays null.
  if (thread == nullptr || !kernel::StartThread(thread)) {
    LogPrint(kLogError, "boot: %s: the main guest thread could not be started", name.c_str());
    return false;
  }
  std::lock_guard lock(boot_state_mutex);
  main_thread = std::move(thread);
  return true;
}

const XbeImage* LoadedImage() {
  std::lock_guard lock(boot_state_mutex);
  return loaded_image.get();
}

std::shared_ptr<kernel::Thread> MainGuestThread() {
  std::lock_guard lock(boot_state_mutex);
  return main_thread;
}

std::string LaunchFilePath() {
  std::lock_guard lock(boot_state_mutex);
  return launch_file_path;
}

std::string DisplayFilePath() {
  std::string launch = LaunchFilePath();
  // Either slash style is accepted. Before BootTitle the launch path is empty and a bare
  // "display.bin" is returned.
  size_t slash = launch.find_last_of("/\\");
  return (slash == std::string::npos ? std::string() : launch.substr(0, slash + 1)) + "display.bin";
}

void WriteDisplayFile(uint32_t common, uint32_t format, uint32_t size, const void* pixels, uint32_t byte_count) {
  // The truncating open drops the previous file before anything is written.
  std::ofstream file(DisplayFilePath(), std::ios::binary | std::ios::trunc);
  if (!file) return;
  std::string text;
  DisplayHeader header{kDisplayMagic, common, format, size, byte_count, 0, 0};
  {
    std::lock_guard lock(boot_state_mutex);
    header.marked = next_marked ? 1 : 0;
    text = next_text;
  }
  // A text length above kMaxDisplayText makes the next boot ignore the whole file.
  header.text_length = static_cast<uint32_t>(text.size());
  file.write(reinterpret_cast<const char*>(&header), sizeof(header));
  file.write(static_cast<const char*>(pixels), byte_count);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
}

uint32_t GetKeptDisplaySurface() {
  std::lock_guard lock(boot_state_mutex);
  return kept_display_surface;
}

// Replaces the kept block address; 0 means there is none.
void SetKeptDisplaySurface(uint32_t surface) {
  std::lock_guard lock(boot_state_mutex);
  kept_display_surface = surface;
}

void MarkDisplayFile() {
  std::lock_guard lock(boot_state_mutex);
  next_marked = true;
}

void SetDisplayFileText(std::string text) {
  std::lock_guard lock(boot_state_mutex);
  next_text = std::move(text);
}

bool IsKeptDisplayMarked() {
  std::lock_guard lock(boot_state_mutex);
  return kept_marked;
}

std::string KeptDisplayText() {
  std::lock_guard lock(boot_state_mutex);
  return kept_text;
}

// Resets only this file's variables; guest memory and the running thread are not touched.
void ResetBootForTest() {
  std::lock_guard lock(boot_state_mutex);
  loaded_image.reset();
  main_thread.reset();
  launch_file_path.clear();
  kept_display_surface = 0;
  kept_marked = false;
  kept_text.clear();
  next_marked = false;
  next_text.clear();
}

}  // namespace runtime
