#pragma once

#include <cstdint>

// Addresses shared by the file-using fixture game and the boot test that
// runs it: ".text" at 0x11000, ".data" at 0x12000, the import table at 0x13000.
namespace file_game {

constexpr uint32_t kEntry = 0x11000;
constexpr uint32_t kCodeBase = 0x11000;
constexpr uint32_t kCodeEnd = 0x12000;
constexpr uint32_t kDataBase = 0x12000;
constexpr uint32_t kDataSize = 0x2000;
constexpr uint32_t kThunkTable = 0x14000;

enum Import : uint32_t {
  kNtCreateFile,
  kNtReadFile,
  kNtWriteFile,
  kNtClose,
  kIoCreateSymbolicLink,
  kImportCount,
};
constexpr uint32_t kImportOrdinals[kImportCount] = {190, 219, 236, 187, 67};

// What the entry routine leaves for the test.
constexpr uint32_t kResults = kDataBase + 0x1000;
enum Result : uint32_t {
  kOpenDisc = 0x00,
  kReadDisc = 0x04,
  kReadBytes = 0x08,
  kLink = 0x0C,
  kCreateFolder = 0x10,
  kCreateSave = 0x14,
  kWriteSave = 0x18,
  kWrittenBytes = 0x1C,
  kDone = 0x20,
  kReadBuffer = 0x100,  // the disc file's bytes
};

constexpr const char kDiscFile[] = "D:\\media\\readme.txt";
constexpr const char kSaveFolder[] = "E:\\saves";
constexpr const char kSaveFile[] = "E:\\saves\\slot1.sav";
constexpr const char kSaveText[] = "slot one: level 3";
constexpr uint32_t kExitCode = 0xF11E;

}  // namespace file_game
