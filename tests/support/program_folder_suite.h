#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace test_support {

// A suite whose tests share one copy of the built program (ZEMTAR_BIN_DIR,
// which the including test defines): the first start builds the game code
// there, the others reuse it.
class ProgramFolderSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempDir;
    MakeProgramFolder(ZEMTAR_BIN_DIR, program());
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static const std::filesystem::path& program() { return folder_->path(); }

 private:
  static inline TempDir* folder_ = nullptr;
};

}  // namespace test_support
