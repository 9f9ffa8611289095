/*
 * Names the NT status codes, create dispositions, create option bits and open result values that
 * the file exports compare against and report back to the guest, so handlers use these constants
 * instead of bare numbers. Status values follow the NT layout: success is zero, kStatusNoMoreFiles
 * is a warning-class value that ends a directory listing, and the rest are error-class values. A
 * caller picks exactly one disposition, while the option values are bit flags tested in one
 * options word.
 */
#pragma once

#include <cstdint>

// NT status values the file exports report.
namespace files {

constexpr uint32_t kStatusSuccess = 0;
constexpr uint32_t kStatusNoMoreFiles = 0x80000006;
constexpr uint32_t kStatusInfoLengthMismatch = 0xC0000004;
constexpr uint32_t kStatusInvalidHandle = 0xC0000008;
constexpr uint32_t kStatusInvalidParameter = 0xC000000D;
constexpr uint32_t kStatusNoSuchFile = 0xC000000F;
constexpr uint32_t kStatusInvalidDeviceRequest = 0xC0000010;  // a FIFO, socket or device, not a file
constexpr uint32_t kStatusEndOfFile = 0xC0000011;
constexpr uint32_t kStatusAccessDenied = 0xC0000022;
constexpr uint32_t kStatusBufferTooSmall = 0xC0000023;
constexpr uint32_t kStatusObjectTypeMismatch = 0xC0000024;
constexpr uint32_t kStatusObjectNameNotFound = 0xC0000034;
constexpr uint32_t kStatusObjectNameCollision = 0xC0000035;
constexpr uint32_t kStatusObjectPathNotFound = 0xC000003A;
constexpr uint32_t kStatusDiskFull = 0xC000007F;
constexpr uint32_t kStatusFileIsADirectory = 0xC00000BA;

// Create dispositions and option bits.
constexpr uint32_t kFileSupersede = 0;
constexpr uint32_t kFileOpen = 1;
constexpr uint32_t kFileCreate = 2;
constexpr uint32_t kFileOpenIf = 3;
constexpr uint32_t kFileOverwrite = 4;
constexpr uint32_t kFileOverwriteIf = 5;
// Option values are single bits in the create options word, so several may be set at once.
constexpr uint32_t kFileDirectoryFile = 0x1;
constexpr uint32_t kFileNonDirectoryFile = 0x40;
constexpr uint32_t kFileDeleteOnClose = 0x1000;

// Information values of an open.
constexpr uint32_t kFileOpened = 1;
constexpr uint32_t kFileCreated = 2;
constexpr uint32_t kFileOverwritten = 3;
constexpr uint32_t kFileExists = 4;
constexpr uint32_t kFileDoesNotExist = 5;

}  // namespace files
