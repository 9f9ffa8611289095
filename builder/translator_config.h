#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "builder/build_paths.h"

// Translator configurations: TOML files in <compiler>/config whose [xbe]
// table names the executable they were made for (path, entry) and how many
// source partitions the translator writes (partitions).

// The configuration for this executable: one whose [xbe] entry equals the
// executable's decoded entry point wins; else the first, in listing order,
// whose path names the file. Empty when none fits. Never fails otherwise.
std::filesystem::path SelectTranslatorConfig(const std::string& xbe_name,
                                             const std::vector<uint8_t>& xbe_bytes);

// [xbe] partitions of the target's configuration; 0 when there is none, it
// cannot be read or the value is not a whole number in 0..65536.
uint32_t ReadPartitionCount(const GameCodeTarget& target);
