/*
 * Implements the device-level DirectSound replacements. Each routine reads its stdcall arguments
 * with StdcallArg, works on the shared audio state, and returns through StdcallReturn with its own
 * argument count. Voice, listener and mix-bin state is touched only under VoiceMutex, and effect
 * state and reverb parameters only under EffectsMutex. Device creation starts the audio side and
 * makes the guest device object once. Do-work stamps its time and drains the completion queue that
 * the dsound worker also watches. Effects images come from an image section, a guest file or a
 * guest memory range.
 */
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "audio/dsound_device.h"
#include "audio/dsound_exports.h"
#include "audio/dsound_module.h"
#include "audio/effects_image.h"
#include "audio/reverb.h"
#include "audio/voices.h"
#include "files/guest_strings.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "runtime/boot.h"
#include "runtime/dispatch.h"
#include "runtime/stdcall.h"

using runtime::StdcallArg;
using runtime::StdcallReturn;

namespace {

// Upper bound on the bytes read for the effects-image name string.
constexpr uint32_t kMaxImageName = 4096;

// Reinterprets the raw 32-bit stack word as a float, because the guest passes floats by their bit
// pattern. For example, 0x3F800000 becomes 1.0f, where a numeric cast would give about 1.07e9.
float ArgFloat(const X86Context& ctx, int n) { return std::bit_cast<float>(StdcallArg(ctx, n)); }

// Reads three consecutive guest floats at address, address+4 and address+8.
void ReadVector(uint32_t address, float out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = kernel::ReadGuest<float>(address + 4 * i);
}

// Logs the sound-library routines whose listed address still has a translated guest function.
// Nothing is logged without a loaded image or when the report is empty.
void ReportXtlid() {
  const runtime::XbeImage* image = runtime::LoadedImage();
  if (image == nullptr) return;
  const std::string text =
      audio::XtlidReport(*image, [](uint32_t a) { return runtime::LookupGuestFunction(a) != nullptr; });
  if (!text.empty()) LogPrint(kLogWarning, "dsound: exports running their original code:%s", text.c_str());
}

// Writes the descriptor to out unless out is 0, and always reports 0 whatever LoadEffectsImage
// returned.
uint32_t LoadImageAndReport(const std::vector<uint8_t>& bytes, const char* name, uint32_t location,
                            uint32_t out) {
  const uint32_t descriptor = audio::LoadEffectsImage(bytes, name, location);
  if (out != 0) kernel::WriteGuestU32(out, descriptor);
  return 0;
}

// Shared body of the effect-data read and write. Arguments 2 to 5 are effect index, offset, guest
// address and size, and the mutex is released before StdcallReturn.
void EffectData(X86Context& ctx, bool write, int args) {
  uint32_t result;
  {
    std::lock_guard lock(audio::EffectsMutex());
    result = audio::AccessEffectData(StdcallArg(ctx, 2), StdcallArg(ctx, 3), StdcallArg(ctx, 4),
                                     StdcallArg(ctx, 5), write);
  }
  StdcallReturn(ctx, args, result);
}

}  // namespace

extern "C" {

// The first call reports untranslated routines and allocates a 64-byte device object, and later
// calls hand back the same address. Start runs under VoiceMutex, as it requires.
void sub_004A5275(X86Context& ctx, unsigned char*) {
  const uint32_t out = StdcallArg(ctx, 2);
  std::lock_guard lock(audio::VoiceMutex());
  audio::Start();
  uint32_t& device = audio::DeviceObject();
  // If the allocation fails, device stays 0, so the next call retries and reports again; 0 is
  // still written to out and the call still returns 0.
  if (device == 0) {
    ReportXtlid();
    device = kernel::AllocateSystemMemory(64, 16);
    if (device == 0) LogPrint(kLogError, "dsound: no guest memory for the sound device");
  }
  kernel::WriteGuestU32(out, device);
  StdcallReturn(ctx, 3, 0);
}

// These routines only return 0 with their own argument counts.
void sub_0049F781(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 1, 0); }
void sub_0049F809(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 0, 0); }
// Returns the 48 kHz sample clock and takes no arguments.
void sub_0049F7F9(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 0, audio::AudioSampleTime()); }

void sub_004A19D0(X86Context& ctx, unsigned char*) {
  kernel::WriteGuestU32(StdcallArg(ctx, 2), audio::SpeakerConfiguration());
  StdcallReturn(ctx, 2, 0);
}

void sub_004A19B4(X86Context& ctx, unsigned char*) {
  // Four words: free 2D voices, free 3D voices, then two zeros.
  uint32_t caps[4] = {};
  {
    std::lock_guard lock(audio::VoiceMutex());
    audio::CountFreeVoices(caps[0], caps[1]);
  }
  kernel::CopyToGuest(StdcallArg(ctx, 2), caps, sizeof(caps));
  StdcallReturn(ctx, 2, 0);
}

// The write form takes six arguments and the read form five; both use arguments 2 to 5 the same
// way.
void sub_004A1A3A(X86Context& ctx, unsigned char*) { EffectData(ctx, true, 6); }
void sub_004A1A13(X86Context& ctx, unsigned char*) { EffectData(ctx, false, 5); }

void sub_004A1A7C(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 2, 0); }

void sub_004A1A98(X86Context& ctx, unsigned char*) {
  const uint32_t bin = StdcallArg(ctx, 2);
  const uint32_t headroom = StdcallArg(ctx, 3);
  // Bins above 31 are ignored without error. The headroom keeps only its low three bits, so 9 is
  // stored as 1.
  if (bin <= 31) {
    std::lock_guard lock(audio::VoiceMutex());
    audio::MixBinHeadroom()[bin] = static_cast<uint8_t>(headroom & 7);
  }
  StdcallReturn(ctx, 3, 0);
}

void sub_004A494A(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 1, 0); }
void sub_004A4FB3(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 3, 0); }
void sub_004A5056(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 3, 0); }
void sub_004A4F8F(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 3, 0); }
void sub_004A507A(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 5, 0); }

// Reads a guest reverb record of twelve 4-byte fields. The fields at offsets 0, 4, 20 and 28 are
// integers converted to float; the rest are read as floats.
void sub_004A50AF(X86Context& ctx, unsigned char*) {
  const uint32_t r = StdcallArg(ctx, 2);
  audio::ListenerReverb p;
  p.room = static_cast<float>(kernel::ReadGuest<int32_t>(r));
  p.room_hf = static_cast<float>(kernel::ReadGuest<int32_t>(r + 4));
  p.room_rolloff = kernel::ReadGuest<float>(r + 8);
  p.decay_time = kernel::ReadGuest<float>(r + 12);
  p.decay_hf_ratio = kernel::ReadGuest<float>(r + 16);
  p.reflections = static_cast<float>(kernel::ReadGuest<int32_t>(r + 20));
  p.reflections_delay = kernel::ReadGuest<float>(r + 24);
  p.reverb = static_cast<float>(kernel::ReadGuest<int32_t>(r + 28));
  p.reverb_delay = kernel::ReadGuest<float>(r + 32);
  p.diffusion = kernel::ReadGuest<float>(r + 36);
  p.density = kernel::ReadGuest<float>(r + 40);
  p.hf_reference = kernel::ReadGuest<float>(r + 44);
  {
    std::lock_guard lock(audio::EffectsMutex());
    audio::SetReverbParameters(p);
  }
  StdcallReturn(ctx, 3, 0);
}

void sub_004A5021(X86Context& ctx, unsigned char*) {
  {
    std::lock_guard lock(audio::VoiceMutex());
    audio::Listener& listener = audio::ListenerState();
    // Arguments 2 to 4 are x, y and z as float bit patterns.
    for (int i = 0; i < 3; ++i) listener.position[i] = ArgFloat(ctx, 2 + i);
  }
  StdcallReturn(ctx, 5, 0);
}

void sub_004A4F6F(X86Context& ctx, unsigned char*) {
  // Only the vectors at record offsets 4, 28 and 40 are used; the other fields are ignored.
  const uint32_t record = StdcallArg(ctx, 2);
  {
    std::lock_guard lock(audio::VoiceMutex());
    audio::Listener& listener = audio::ListenerState();
    ReadVector(record + 4, listener.position);
    ReadVector(record + 28, listener.front);
    ReadVector(record + 40, listener.top);
  }
  StdcallReturn(ctx, 3, 0);
}

void sub_004A4FD7(X86Context& ctx, unsigned char*) {
  {
    std::lock_guard lock(audio::VoiceMutex());
    audio::Listener& listener = audio::ListenerState();
    // Front comes from arguments 2 to 4 and top from arguments 5 to 7.
    for (int i = 0; i < 3; ++i) {
      listener.front[i] = ArgFloat(ctx, 2 + i);
      listener.top[i] = ArgFloat(ctx, 5 + i);
    }
  }
  StdcallReturn(ctx, 8, 0);
}

// Do-work stamps its time first so the worker backs off for kDoWorkGraceMs. It then drains the
// queue under VoiceMutex and calls the callbacks on the caller's context with the lock released.
void sub_004A1EB4(X86Context& ctx, unsigned char*) {
  audio::LastDoWorkMs().exchange(audio::SteadyNowMs());
  std::vector<audio::PacketCompletion> taken;
  {
    std::lock_guard lock(audio::VoiceMutex());
    taken = audio::DrainCompletionQueue();
  }
  audio::CallCompletions(ctx, taken);
  StdcallReturn(ctx, 0, 0);
}

void sub_004A1AF4(X86Context& ctx, unsigned char*) {
  {
    std::lock_guard lock(audio::VoiceMutex());
    // Clears sync_wait on every voice in a single pass.
    for (auto& [address, voice] : audio::VoiceMap()) voice.sync_wait = 0;
  }
  StdcallReturn(ctx, 1, 0);
}

void sub_004A1EDD(X86Context& ctx, unsigned char*) {
  const std::string name = files::ReadGuestCString(StdcallArg(ctx, 1), kMaxImageName);
  const uint32_t location = StdcallArg(ctx, 2);
  const uint32_t flags = StdcallArg(ctx, 3);
  const uint32_t out = StdcallArg(ctx, 4);
  std::vector<uint8_t> bytes;
  // Flag bit 0 takes the bytes of the loaded image's section with this name, and with several
  // matches the last one wins. Otherwise the name is read as a guest file.
  if (flags & 1) {
    const runtime::XbeSection* found = nullptr;
    if (const runtime::XbeImage* image = runtime::LoadedImage()) {
      for (const runtime::XbeSection& s : image->sections) {
        if (s.name == name) found = &s;
      }
    }
    if (found != nullptr) {
      bytes.resize(found->virtual_size);
      // No matching section, or a section that cannot be copied from guest memory, leaves bytes
      // empty.
      if (!kernel::CopyFromGuest(bytes.data(), found->virtual_address, bytes.size())) bytes.clear();
    }
  } else if (!files::ReadGuestFileWhole(name, bytes)) {
    bytes.clear();
  }
  StdcallReturn(ctx, 4, LoadImageAndReport(bytes, name.c_str(), location, out));
}

void sub_004A19EC(X86Context& ctx, unsigned char*) {
  const uint32_t address = StdcallArg(ctx, 2);
  const uint32_t size = StdcallArg(ctx, 3);
  // Argument 2 is the address, 3 the size, 4 the location and 5 the out address.
  std::vector<uint8_t> bytes(size);
  // An image reaching past the guest space is taken as empty.
  if (!kernel::CopyFromGuest(bytes.data(), address, size)) bytes.clear();
  StdcallReturn(ctx, 5, LoadImageAndReport(bytes, "from memory", StdcallArg(ctx, 4), StdcallArg(ctx, 5)));
}

void sub_004A1A64(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 1, 0); }

void sub_004A1AD4(X86Context& ctx, unsigned char*) {
  const uint32_t record = StdcallArg(ctx, 2);
  // A null record is skipped, and the call returns 0 either way.
  if (record != 0) kernel::ZeroGuest(record, 64);
  StdcallReturn(ctx, 3, 0);
}

}  // extern "C"
