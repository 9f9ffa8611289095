#include "runtime/boot.h"

#include "app/log.h"

bool BootTitle(std::vector<uint8_t> xbe_bytes, const std::string& xbe_name,
               const std::string& disc_folder, const std::string& hdd_root) {
  LogPrint(kLogError, "boot: %s (%zu bytes) cannot be booted by this build yet", xbe_name.c_str(),
           xbe_bytes.size());
  return false;
}
