#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "kernel/guest_memory.h"
#include "runtime/dispatch.h"
#include "runtime/x86_abi.h"
#include "title/game_options_guest.h"
#include "title/game_routine.h"

namespace test_support {

// The game's routines the title calls from its hooks, as recorders at their
// guest addresses: each call's registers, xmm0's first lane and the first
// stack arguments are kept, and a test may give a routine an effect.
struct GuestRoutineCall {
  uint32_t target = 0;
  uint32_t eax = 0, ecx = 0, edx = 0, ebx = 0, esi = 0, edi = 0;
  float xmm0 = 0;
  std::vector<uint32_t> args;  // the six words after the return address
};

inline std::vector<GuestRoutineCall>& GuestRoutineCalls() {
  static std::vector<GuestRoutineCall> calls;
  return calls;
}
inline std::map<uint32_t, std::function<void(X86Context&)>>& GuestRoutineEffects() {
  static std::map<uint32_t, std::function<void(X86Context&)>> effects;
  return effects;
}

template <uint32_t kAddress>
void RecordGuestRoutine(X86Context& ctx, unsigned char* mem) {
  GuestRoutineCall call{kAddress, ctx.eax, ctx.ecx, ctx.edx, ctx.ebx, ctx.esi, ctx.edi};
  std::memcpy(&call.xmm0, reinterpret_cast<unsigned char*>(&ctx) + kContextXmm0Offset, 4);
  for (uint32_t i = 1; i <= 6; ++i) {
    uint32_t word;
    std::memcpy(&word, mem + ctx.esp + 4 * i, 4);
    call.args.push_back(word);
  }
  GuestRoutineCalls().push_back(call);
  if (auto it = GuestRoutineEffects().find(kAddress); it != GuestRoutineEffects().end()) it->second(ctx);
}

// A stand-in reload routine inside the game's code range.
constexpr uint32_t kTestReloadRoutine = 0x00120000;

inline void InstallTitleGuestRoutines() {
  static const X86FuncMapping kMappings[] = {
      {0x000DC630, 0, RecordGuestRoutine<0x000DC630>}, {0x000DCEE0, 0, RecordGuestRoutine<0x000DCEE0>},
      {0x0026A700, 0, RecordGuestRoutine<0x0026A700>}, {0x0024DDC0, 0, RecordGuestRoutine<0x0024DDC0>},
      {0x0024CAD0, 0, RecordGuestRoutine<0x0024CAD0>}, {0x0012D3E0, 0, RecordGuestRoutine<0x0012D3E0>},
      {0x0012D490, 0, RecordGuestRoutine<0x0012D490>}, {0x0012C270, 0, RecordGuestRoutine<0x0012C270>},
      {0x0012C3F0, 0, RecordGuestRoutine<0x0012C3F0>}, {0x0047FE50, 0, RecordGuestRoutine<0x0047FE50>},
      {kTestReloadRoutine, 0, RecordGuestRoutine<kTestReloadRoutine>}, {0, 0, nullptr}};
  static const uint32_t kNoContinuations[] = {0};
  runtime::InstallGameCodeExports({kMappings, kNoContinuations, 0x10000, 0x480000, 0x10000});
  runtime::BuildDispatchTable();
  GuestRoutineCalls().clear();
  GuestRoutineEffects().clear();
}

inline std::vector<GuestRoutineCall> CallsTo(uint32_t target) {
  std::vector<GuestRoutineCall> out;
  for (const GuestRoutineCall& c : GuestRoutineCalls())
    if (c.target == target) out.push_back(c);
  return out;
}

}  // namespace test_support
