// Input replay files ("XBEREC01").
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_file.h"
#include "input/replay_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteInput("replay.rec", data, size);
  ReplayHeader header;
  std::vector<ReplaySample> samples;
  ReadReplayFile(path, &header, &samples);
  return 0;
}
