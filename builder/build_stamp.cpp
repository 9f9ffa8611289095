/*
 * Makes, reads and writes the build stamp that ties a game-code library to the host executable and
 * game executable it was built from. ComputeBuildStamp joins the host's size, its write time from
 * FileWriteTime and the game executable's SHA-1. The worker writes the stamp with WriteStampFile
 * after a library links, and ReadStampLine gives back the stored first line.
 */
#include "builder/build_stamp.h"

#include <chrono>
#include <fstream>
#include <system_error>

#include "base/log.h"
#include "files/disc_check.h"
#include "platform/hostfile/regular_file.h"

namespace {

// 1601-01-01 to 1970-01-01 in 100 ns units.
constexpr int64_t kUnixEpochInFileTime = 116444736000000000;

}  // namespace

std::optional<int64_t> FileWriteTime(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_time_type time = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  // The time is converted to the system clock, cut to 100 ns units and shifted to a 1601 origin. A
  // file written at 1970-01-01 00:00:00 gives 116444736000000000; one written one second later
  // gives 10,000,000 more.
  const auto since_1970 = std::chrono::file_clock::to_sys(time).time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count() / 100 +
         kUnixEpochInFileTime;
}

bool ComputeBuildStamp(const std::filesystem::path& host_executable,
                       const std::vector<uint8_t>& xbe, std::string* stamp) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(host_executable, ec);
  if (ec) return false;
  const std::optional<int64_t> time = FileWriteTime(host_executable);
  if (!time) return false;
  *stamp = std::to_string(size) + " " + std::to_string(uint64_t(*time)) + " " + files::Sha1Hex(xbe);
  return true;
}

bool ReadStampLine(const std::filesystem::path& path, std::string* line) {
  std::string bytes;
  // Only the first line counts; a file this large is no stamp of ours.
  const platform::FileReadResult read = platform::ReadRegularFile(path.string(), bytes, 1 << 20);
  line->clear();
  // A file over 1 MiB counts as read but yields an empty line. Any stamp ComputeBuildStamp makes
  // holds two spaces, so an empty line never equals one.
  if (read == platform::FileReadResult::kTooLarge) return true;
  if (read != platform::FileReadResult::kOk) {
    // A missing file is the ordinary no-stamp case and is not logged; any other read failure is
    // logged at info level and reported as false.
    if (read != platform::FileReadResult::kMissing) {
      LogPrint(kLogInfo, "Game code: %s ignored: %s", path.string().c_str(), platform::FileReadResultText(read));
    }
    return false;
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') break;
    // Example: the bytes "a\rb\r\n" give the line "a\rb". A CR at the very end of the file is also
    // kept.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') break;
    *line += bytes[i];
  }
  return true;
}

void WriteStampFile(const std::filesystem::path& path, const std::string& stamp) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << stamp << "\r\n";
  // The stream is checked after close, so a failure while flushing on close is also reported. The
  // failure is only logged, and the caller is not told.
  out.close();
  if (!out) LogPrint(kLogError, "Game code: %s could not be written", path.string().c_str());
}
