#pragma once

#include <cstdint>
#include <string>

// The program log: one file per instance under logs/, mirrored to stderr.
// Levels below 3 are dropped before formatting; 3 is an error (prefixed);
// 4 and above is information. Every line is written through at once.

enum LogLevel : int {
  kLogTrace = 0,
  kLogDebug = 1,
  kLogWarning = 2,
  kLogError = 3,
  kLogInfo = 4,
};

// Creates `folder` and opens "<folder>/<base_name>.log", appending when
// `append` is set (a relaunched instance), truncating otherwise. A copy of
// the program that is still running keeps its file: a second copy then logs
// to "<base_name>-<pid>.log" instead. Lines reach the file as they are
// logged. On failure lines go to stderr only.
void OpenLog(const std::string& folder, const std::string& base_name, bool append);

void LogPrint(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

void LogFlush();

// Nanoseconds of the monotonic clock since the log's clock origin, taken at
// static initialisation.
int64_t LogElapsedNs();

// Path of the open log file, empty before OpenLog or when it failed.
std::string LogFilePath();

// The crash path's writer: the bytes go straight to the log file's
// descriptor and to stderr, without the log mutex (the crashing thread may
// hold it) and without stdio. Async-signal-safe.
void LogWriteFromCrash(const char* text, size_t size);

// Test hook: takes (true) or releases (false) the log mutex.
void HoldLogMutexForTest(bool hold);

// Test hook: closes the log file so a test can open another one.
void CloseLogForTest();
