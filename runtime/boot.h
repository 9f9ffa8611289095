#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Boots the game executable into guest memory and starts its main thread.
//
// Stand-in until boot lands: logs that it cannot boot yet and returns false.
bool BootTitle(std::vector<uint8_t> xbe_bytes, const std::string& xbe_name,
               const std::string& disc_folder, const std::string& hdd_root);
