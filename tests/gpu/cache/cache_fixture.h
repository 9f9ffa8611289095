#pragma once

// A program folder of its own (XBE_EXE_DIR) with the log in it, so each test
// sees a fresh "cache" folder and can read the lines it produced.

#include "base/log.h"
#include "gpu/cache/cache_identity.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace cache_test {

class CacheFolderTest : public testing::Test {
 protected:
  CacheFolderTest() : exe_dir_("XBE_EXE_DIR", dir_.path().string()) {
    OpenLog(dir_.path().string(), "cache", false);
    gpu::ResetPublishedCacheStatus();
  }
  ~CacheFolderTest() override {
    CloseLogForTest();
    gpu::ResetPublishedCacheStatus();
  }

  std::string Log() {
    LogFlush();
    return test_support::ReadFile(dir_ / "cache.log");
  }
  std::filesystem::path CachePath(const std::string& name) const { return dir_.path() / "cache" / name; }
  void WriteCacheFile(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(dir_.path() / "cache");
    test_support::WriteFile(CachePath(name), bytes);
  }

  test_support::TempDir dir_;
  test_support::ScopedEnv exe_dir_;
};

inline std::string Bytes(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace cache_test
