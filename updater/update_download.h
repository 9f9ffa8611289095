#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Downloads the chosen release archive, checks its size and SHA-256 before
// anything is unpacked, unpacks it safely into "update_staging", and trims
// the unpacked tree to the program's own files.
namespace zemtar {

inline constexpr const char* kPayloadExecutableName = "Zemtar";
inline constexpr uint64_t kMaxArchiveBytes = 1073741824;
// What an update may unpack to; a real one is a fraction of this.
inline constexpr uint64_t kMaxUnpackedBytes = 2 * kMaxArchiveBytes;
// A release holds a few hundred files; the cap keeps unpacking and applying
// an archive of tiny entries bounded.
inline constexpr uint32_t kMaxArchiveEntries = 65536;

struct DownloadJob {
  std::string asset_url;
  std::string archive_name;
  std::string asset_sha256;
  std::string latest_tag;
  uint64_t expected_size = 0;
};

// True when a download started or an update is already staged.
bool StartStagingDownload();
void DownloadAndStage(DownloadJob job);
std::string MakeStagedArchiveName(const std::string& name);
bool ExtractArchive(const std::filesystem::path& archive, const std::filesystem::path& out_dir, std::string& message);
bool VerifyExtractedPayload(const std::filesystem::path& extracted, std::filesystem::path& payload,
                            std::string& message);
bool HasPayloadExe(const std::filesystem::path& folder);

}  // namespace zemtar
