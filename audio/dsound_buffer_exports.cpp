/*
 * Guest entry points for sound-buffer objects, each named by its guest address, which take the
 * emulated CPU context and read stdcall arguments from it. Most look up the voice through
 * BufferCall with a lambda that works on the GuestVoice and yields a uint32_t result. Others
 * forward whole to an audio:: voice routine with kBuffer as the kind. Reference counting and the
 * data memory a voice owns are handled directly: contiguous memory is allocated before and freed
 * after the voice work, and release frees memory only after the voice has left the map.
 */
#include <mutex>

#include "audio/dsound_device.h"
#include "audio/dsound_exports.h"
#include "audio/dsound_module.h"
#include "audio/dsound_voice_exports.h"
#include "audio/dsound_voice_ops.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "runtime/stdcall.h"

using audio::BufferCall;
using audio::GuestVoice;
using runtime::StdcallArg;
using runtime::StdcallReturn;

namespace {

constexpr audio::VoiceKind kBuffer = audio::VoiceKind::kBuffer;

// Forwards to VoiceChecks with the buffer kind and this entry's stdcall argument count.
void Checks(X86Context& ctx, int args) { audio::VoiceChecks(ctx, kBuffer, args); }

// Returns 0 when CreateBufferVoice succeeds, otherwise kEOutOfMemory, popping `args` stdcall
// arguments.
void Create(X86Context& ctx, int args, uint32_t description, uint32_t out) {
  StdcallReturn(ctx, args, audio::CreateBufferVoice(description, out) ? 0 : audio::kEOutOfMemory);
}

}  // namespace

extern "C" {

// The two creation entry points differ in argument layout: this one takes the description and
// output address from arguments 1 and 2 of 2, the next from arguments 2 and 3 of 4.
void sub_004A52BC(X86Context& ctx, unsigned char*) { Create(ctx, 2, StdcallArg(ctx, 1), StdcallArg(ctx, 2)); }
void sub_004A4F27(X86Context& ctx, unsigned char*) { Create(ctx, 4, StdcallArg(ctx, 2), StdcallArg(ctx, 3)); }

void sub_0049F7A1(X86Context& ctx, unsigned char*) {
  // Pre-increment, so the result is the new count: a count of 1 becomes 2 and 2 is returned.
  BufferCall(ctx, 1, [](GuestVoice& v) { return static_cast<uint32_t>(++v.ref_count); });
}

void sub_0049F7B7(X86Context& ctx, unsigned char*) {
  const uint32_t object = StdcallArg(ctx, 1);
  uint32_t eax;
  uint32_t owned = 0;
  bool destroyed = false;
  {
    std::lock_guard lock(audio::VoiceMutex());
    GuestVoice* v = audio::FindVoice(object);
    if (v == nullptr) {
      eax = audio::kEFail;
    } else {
      // before holds the count prior to the decrement. The voice is destroyed when that was 1 or
      // when the count has gone negative. For example, a count of 3 leaves 2 and returns 2, while
      // a count of 1 erases the voice and returns 0.
      const int32_t before = v->ref_count--;
      if (before == 1 || v->ref_count < 0) {
        owned = v->owned_data;
        audio::EraseVoice(object);
        destroyed = true;
        eax = 0;
      } else {
        eax = static_cast<uint32_t>(v->ref_count);
      }
    }
  }
  // Freed after the lock is released, using the values copied out under it; the voice is already
  // erased from the map by then.
  if (destroyed) {
    if (owned != 0) kernel::FreeContiguousMemory(owned);
    kernel::FreeSystemMemory(object);
  }
  // An object not found in the map returns kEFail.
  StdcallReturn(ctx, 1, eax);
}

void sub_0049F797(X86Context& ctx, unsigned char*) { Checks(ctx, 5); }

void sub_004A4449(X86Context& ctx, unsigned char*) {
  const uint32_t address = StdcallArg(ctx, 2);
  const uint32_t bytes = StdcallArg(ctx, 3);
  // Allocated before and freed after the lock.
  const uint32_t candidate = address == 0 && bytes != 0 ? kernel::AllocateContiguousMemory(bytes, 0, 0xFFFFFFFF, 4) : 0;
  uint32_t old_owned = 0;
  bool used = false;
  BufferCall(ctx, 3, [&](GuestVoice& v) {
    // Same address and size means nothing changes; a candidate block, if one was allocated, is
    // then freed below as unused.
    if (address == v.data_address && bytes == v.data_bytes) return 0u;
    // Owned memory that is not the new address is detached here and freed after BufferCall; when
    // the new address is the owned block itself, ownership stays.
    if (v.owned_data != 0 && v.owned_data != address) {
      old_owned = v.owned_data;
      v.owned_data = 0;
    }
    v.data_address = address;
    // A zero address with a nonzero size gives the voice the freshly allocated block to own. For
    // example, address 0 with 4096 bytes stores the candidate as both data_address and owned_data.
    if (address == 0 && bytes != 0) {
      v.data_address = v.owned_data = candidate;
      used = true;
    }
    // Any real change resets the play and loop regions to the whole data, the position to the
    // start, and both ADPCM block slots to empty.
    v.data_bytes = v.loop_bytes = v.play_bytes = bytes;
    v.play_start = v.loop_start = 0;
    v.position = 0.0;
    v.adpcm_block_key[0] = v.adpcm_block_key[1] = audio::kAdpcmSlotEmpty;
    return 0u;
  });
  if (old_owned != 0) kernel::FreeContiguousMemory(old_owned);
  // Frees the candidate whenever the lambda did not take it.
  if (candidate != 0 && !used) kernel::FreeContiguousMemory(candidate);
}

void sub_004A1C3E(X86Context& ctx, unsigned char*) {
  const uint32_t flags = StdcallArg(ctx, 4);
  BufferCall(ctx, 4, [flags](GuestVoice& v) {
    audio::PlayBuffer(v, flags);
    return 0u;
  });
}

void sub_004A1C86(X86Context& ctx, unsigned char*) {
  BufferCall(ctx, 1, [](GuestVoice& v) {
    audio::StopBuffer(v);
    return 0u;
  });
}

// Stops the buffer like the one-argument entry above but pops four arguments; arguments 2 to 4 are
// not read.
void sub_004A1C9E(X86Context& ctx, unsigned char*) {
  BufferCall(ctx, 4, [](GuestVoice& v) {
    audio::StopBuffer(v);
    return 0u;
  });
}

void sub_004A1CC2(X86Context& ctx, unsigned char*) { audio::SetVoicePauseMode(ctx, kBuffer, 2, 2); }

void sub_004A1BCE(X86Context& ctx, unsigned char*) { Checks(ctx, 2); }

void sub_004A3CA0(X86Context& ctx, unsigned char*) {
  const uint32_t start = StdcallArg(ctx, 2), length = StdcallArg(ctx, 3);
  BufferCall(ctx, 3, [=](GuestVoice& v) { return audio::SetPlayRegion(v, start, length); });
}

void sub_004A1D02(X86Context& ctx, unsigned char*) {
  const uint32_t start = StdcallArg(ctx, 2), length = StdcallArg(ctx, 3);
  BufferCall(ctx, 3, [=](GuestVoice& v) { return audio::SetLoopRegion(v, start, length); });
}

void sub_004A1D22(X86Context& ctx, unsigned char*) {
  const uint32_t out = StdcallArg(ctx, 2);
  BufferCall(ctx, 2, [out](GuestVoice& v) {
    // Playing reports 1, and looping adds 4, so a looping buffer reports 5 and a stopped one 0.
    kernel::WriteGuestU32(out, v.playing ? (v.looping ? 5u : 1u) : 0u);
    return 0u;
  });
}

void sub_004A1D3E(X86Context& ctx, unsigned char*) {
  const uint32_t play = StdcallArg(ctx, 2), write = StdcallArg(ctx, 3);
  BufferCall(ctx, 3, [=](GuestVoice& v) {
    const audio::Cursors c = audio::CurrentCursors(v);
    // Each output address is optional; zero skips that cursor.
    if (play != 0) kernel::WriteGuestU32(play, c.play);
    if (write != 0) kernel::WriteGuestU32(write, c.write);
    return 0u;
  });
}

void sub_004A1D5E(X86Context& ctx, unsigned char*) {
  const uint32_t bytes = StdcallArg(ctx, 2);
  BufferCall(ctx, 2, [bytes](GuestVoice& v) {
    // The byte offset is turned into a frame position through FramesForBytes for this voice.
    v.position = audio::FramesForBytes(v, bytes);
    return 0u;
  });
}

void sub_004A1D7A(X86Context& ctx, unsigned char*) {
  const uint32_t offset = StdcallArg(ctx, 2), bytes = StdcallArg(ctx, 3);
  const uint32_t a1 = StdcallArg(ctx, 4), s1 = StdcallArg(ctx, 5), a2 = StdcallArg(ctx, 6), s2 = StdcallArg(ctx, 7);
  const uint32_t flags = StdcallArg(ctx, 8);
  BufferCall(ctx, 8, [=](GuestVoice& v) {
    audio::LockRanges r;
    // On failure nothing is written. The first address and size outputs are always written, the
    // second pair only when their addresses are nonzero.
    if (!audio::LockData(v, offset, bytes, flags, r)) return audio::kEFail;
    kernel::WriteGuestU32(a1, r.address1);
    kernel::WriteGuestU32(s1, r.size1);
    if (a2 != 0) kernel::WriteGuestU32(a2, r.address2);
    if (s2 != 0) kernel::WriteGuestU32(s2, r.size2);
    return 0u;
  });
}

void sub_004A1B7A(X86Context& ctx, unsigned char*) { audio::SetVoiceVolume(ctx, kBuffer); }

void sub_004A3A31(X86Context& ctx, unsigned char*) { audio::SetVoiceFrequency(ctx, kBuffer); }

void sub_004A1BEA(X86Context& ctx, unsigned char*) { Checks(ctx, 2); }

void sub_004A1C06(X86Context& ctx, unsigned char*) { audio::SetVoiceHeadroom(ctx, kBuffer); }

void sub_004A1C22(X86Context& ctx, unsigned char*) { audio::SetVoiceMixBinVolumes(ctx, kBuffer); }

void sub_004A3A69(X86Context& ctx, unsigned char*) { audio::SetVoiceMixBins(ctx, kBuffer); }

void sub_004A3B1E(X86Context& ctx, unsigned char*) { audio::SetVoiceMaxDistance(ctx, kBuffer); }

void sub_004A3B42(X86Context& ctx, unsigned char*) { audio::SetVoiceMinDistance(ctx, kBuffer); }

void sub_004A3B86(X86Context& ctx, unsigned char*) { audio::SetVoicePosition(ctx, kBuffer); }

void sub_004A3BBB(X86Context& ctx, unsigned char*) { Checks(ctx, 5); }
void sub_004A3C80(X86Context& ctx, unsigned char*) { Checks(ctx, 3); }

void sub_004A3B66(X86Context& ctx, unsigned char*) {
  const uint32_t mode = StdcallArg(ctx, 2);
  BufferCall(ctx, 3, [mode](GuestVoice& v) {
    // Stored as given, with no range check.
    v.mode_3d = mode;
    return 0u;
  });
}

void sub_004A3C14(X86Context& ctx, unsigned char*) { Checks(ctx, 3); }

void sub_004A3A85(X86Context& ctx, unsigned char*) {
  const uint32_t record = StdcallArg(ctx, 2);
  BufferCall(ctx, 3, [record](GuestVoice& v) {
    audio::Read3DRecord(v, record);
    return 0u;
  });
}

void sub_004A3C5C(X86Context& ctx, unsigned char*) {
  const uint32_t points = StdcallArg(ctx, 2), count = StdcallArg(ctx, 3);
  BufferCall(ctx, 4, [=](GuestVoice& v) {
    audio::ReadRolloffCurve(v, points, count);
    return 0u;
  });
}

void sub_004A3A4D(X86Context& ctx, unsigned char*) { Checks(ctx, 2); }

void sub_004A1DCA(X86Context& ctx, unsigned char*) { audio::GetVoiceProperties(ctx, kBuffer); }

void sub_004A1DE6(X86Context& ctx, unsigned char*) { audio::SetVoice3DBlock(ctx, kBuffer); }

void sub_004A1E02(X86Context& ctx, unsigned char*) { audio::SetVoiceUses3DBlock(ctx, kBuffer); }

void sub_004A1B96(X86Context& ctx, unsigned char*) { audio::SetVoicePitch(ctx, kBuffer); }

void sub_004A1BB2(X86Context& ctx, unsigned char*) { Checks(ctx, 2); }

void sub_004A1DAA(X86Context& ctx, unsigned char*) {
  const uint32_t count = StdcallArg(ctx, 2), array = StdcallArg(ctx, 3);
  BufferCall(ctx, 3, [=](GuestVoice& v) {
    audio::ReadNotifications(v, count, array);
    return 0u;
  });
}

void sub_004A442D(X86Context& ctx, unsigned char*) {
  const uint32_t format = StdcallArg(ctx, 2);
  BufferCall(ctx, 2, [format](GuestVoice& v) {
    audio::ChangeFormat(v, format);
    return 0u;
  });
}

// Pops two arguments and returns 0 without touching any voice.
void sub_004A1E2D(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 2, 0); }

}  // extern "C"
