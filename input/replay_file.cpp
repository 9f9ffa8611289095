/*
 * Converts replay files between bytes and ReplayHeader and ReplaySample values. Put and Get write
 * and read fixed-width little-endian fields. ReadReplayFile checks the path, decodes the header at
 * fixed offsets and then one sample per whole 44-byte record, and EncodeReplay lays out the same
 * bytes in the same order.
 */
#include "input/replay_file.h"

#include <cstring>
#include <fstream>

#include "platform/hostfile/regular_file.h"

namespace {

template <typename T>
void Put(std::string* out, T value) {
  // Writes the low byte first and only sizeof(T) bytes: a uint16_t 0x1234 becomes 0x34, 0x12.
  for (size_t i = 0; i < sizeof(T); ++i) out->push_back(char(uint64_t(value) >> (8 * i) & 0xFF));
}

template <typename T>
T Get(const unsigned char* p) {
  uint64_t v = 0;
  // Rebuilds the value low byte first; converting to int16_t turns the two bytes back into a
  // negative thumb value where the top bit is set.
  for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(p[i]) << (8 * i);
  return T(v);
}

ReplaySample DecodeSample(const unsigned char* p) {
  ReplaySample s;
  s.frame_id = Get<uint64_t>(p);
  s.timestamp_us = Get<uint64_t>(p + 8);
  s.eff_us = Get<uint64_t>(p + 16);
  s.port = p[24];
  s.connected = p[25];
  s.buttons = Get<uint16_t>(p + 26);
  std::memcpy(s.analog, p + 28, 8);
  // Layout: three 8-byte words, port at 24, connected at 25, buttons at 26, analog 28 to 35 and
  // thumbs 36 to 43, 44 bytes in all.
  for (int i = 0; i < 4; ++i) s.thumb[i] = Get<int16_t>(p + 36 + 2 * i);
  return s;
}

}  // namespace

ReplayReadResult ReadReplayFile(const std::string& utf8_path, ReplayHeader* header,
                                std::vector<ReplaySample>* samples, size_t* tail_bytes) {
  // The outputs are reset first, so a failure leaves no samples and a zero tail.
  samples->clear();
  if (tail_bytes != nullptr) *tail_bytes = 0;
  // A folder or FIFO given as the replay is refused before it is opened.
  if (platform::CheckRegularFile(utf8_path) != platform::FileReadResult::kOk) return ReplayReadResult::kOpenFailed;
  std::ifstream file(utf8_path, std::ios::binary);
  if (!file) return ReplayReadResult::kOpenFailed;
  unsigned char head[kReplayHeaderSize];
  if (!file.read(reinterpret_cast<char*>(head), sizeof head)) return ReplayReadResult::kBadHeader;
  std::memcpy(header->magic, head, 8);
  header->version = Get<uint32_t>(head + 8);
  header->reserved0 = Get<uint32_t>(head + 12);
  header->title_id = Get<uint32_t>(head + 16);
  header->reserved1 = Get<uint32_t>(head + 20);
  header->frame_count = Get<uint64_t>(head + 24);
  // The header fields are stored before this check, so on kBadHeader the header holds whatever was
  // read.
  if (std::memcmp(header->magic, "XBEREC01", 8) != 0 || header->version != 1)
    return ReplayReadResult::kBadHeader;
  unsigned char record[kReplaySampleSize];
  // Stops at the first short read, and gcount then holds the partial tail: 100 bytes after the
  // header give 2 samples and a tail of 12.
  while (file.read(reinterpret_cast<char*>(record), sizeof record))
    samples->push_back(DecodeSample(record));
  if (tail_bytes != nullptr) *tail_bytes = size_t(file.gcount());
  return ReplayReadResult::kOk;
}

std::string EncodeReplay(const ReplayHeader& header, const std::vector<ReplaySample>& samples) {
  std::string out;
  out.reserve(kReplayHeaderSize + kReplaySampleSize * samples.size());
  out.append(header.magic, 8);
  Put(&out, header.version);
  Put(&out, header.reserved0);
  Put(&out, header.title_id);
  Put(&out, header.reserved1);
  Put(&out, header.frame_count);
  for (const ReplaySample& s : samples) {
    Put(&out, s.frame_id);
    Put(&out, s.timestamp_us);
    Put(&out, s.eff_us);
    Put(&out, s.port);
    Put(&out, s.connected);
    Put(&out, s.buttons);
    out.append(reinterpret_cast<const char*>(s.analog), 8);
    for (int16_t t : s.thumb) Put(&out, uint16_t(t));
  }
  return out;
}
