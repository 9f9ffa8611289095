#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The build stamp of a game image: "<size> <time> <sha1>", the host
// executable's size and last-write time (100 ns units since 1601) and the
// SHA-1 of the game executable. built.txt in the work folder holds it as its
// first line, ended by CR LF.

// Last-write time in 100 ns units since 1601; none when it cannot be read.
std::optional<int64_t> FileWriteTime(const std::filesystem::path& path);

// False when the host executable's attributes cannot be read.
bool ComputeBuildStamp(const std::filesystem::path& host_executable,
                       const std::vector<uint8_t>& xbe, std::string* stamp);

// The first line of built.txt: a CR LF pair or a lone LF ends it, a CR not
// followed by LF stays part of it. False when the file does not open.
bool ReadStampLine(const std::filesystem::path& path, std::string* line);
// The stamp, then CR LF.
void WriteStampFile(const std::filesystem::path& path, const std::string& stamp);
