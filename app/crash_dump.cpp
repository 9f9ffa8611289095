/*
 * Builds crash reports from inside a fatal-signal or abort handler, so all text goes through fixed
 * buffers with no allocation. InstallCrashHandlers fills the report folder, the title name and the
 * UTC offset ahead of time, so the handler only reads them. On a crash, WriteCrashDump asks the
 * runtime hooks for guest state and logs the guest lines. It then creates a new report file and
 * has WriteReport fill it. Each line is built in a Text and flushed by Emit, which can send it to
 * the file, the log, or both, and then empties the buffer for the next line.
 */
#include "app/crash_dump.h"

#include <cstring>
#include <string>

#include "base/command_line.h"
#include "base/log.h"
#include "app/runtime_hooks.h"
#include "title/game_descriptor.h"

// Everything below InstallCrashHandlers runs inside a signal handler: no
// locks, no allocation, no stdio; only reads, writes and the system calls of
// platform/crash.
namespace {

constexpr size_t kPathBytes = 4096;
constexpr int kMaxSameSecondReports = 100;
// Guest stack words are 32-bit and host stack words 64-bit, so these dumps cover 1024 and 512
// bytes.
constexpr uint32_t kGuestStackWords = 256;
constexpr uint32_t kHostStackWords = 64;

char dump_folder[kPathBytes];
char base_name[256];
// Read once at install, so a later time-zone change does not reach report names.
int64_t utc_offset_seconds = 0;

// A fixed buffer that formats without the C library.
struct Text {
  char bytes[2048];
  size_t size = 0;

  void Char(char c) {
    // Bytes past the 2048th are dropped silently, so an over-long line is cut short.
    if (size < sizeof bytes) bytes[size++] = c;
  }
  void Str(const char* s) {
    while (*s != 0) Char(*s++);
  }
  // Prints exactly `digits` hex digits, most significant first, and higher bits are cut off:
  // Hex(0x1234, 2) gives "34".
  void Hex(uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) Char("0123456789ABCDEF"[(value >> (i * 4)) & 0xF]);
  }
  // Digits are collected least significant first, padded with zeros up to min_digits, then emitted
  // in reverse: Dec(7, 3) gives "007".
  void Dec(uint64_t value, int min_digits = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = char('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n < min_digits) digits[n++] = '0';
    while (n > 0) Char(digits[--n]);
  }
  void Clear() { size = 0; }
};

struct CivilTime {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

// Example: 0 seconds gives days 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, day 1, month
// 1, and year 369 + 1600 + 1 = 1970, which is midnight on the first of January 1970.
CivilTime CivilFromSeconds(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division truncates toward zero, so negative times are floored here: -1 second becomes day -1
  // with rest 86399, which is 23:59:59 of the day before.
  if (rest < 0) rest += 86400, --days;
  // Days since 1970-01-01 to year, month, day (proleptic Gregorian).
  days += 719468;
  // Days are grouped in 400-year eras of 146097 days, and years start in March (mp 0 is March), so
  // a leap day ends its year. The adjustment makes the division floor for negative days.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = unsigned(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = int64_t(yoe) + era * 400 + (month <= 2);
  return {year, month, day, unsigned(rest / 3600), unsigned(rest % 3600 / 60), unsigned(rest % 60)};
}

// One log line at error level, written past the log mutex.
void LogCrashLine(const char* text, size_t size) {
  Text line;
  const int64_t ns = LogElapsedNs();
  line.Char('[');
  Text seconds;
  seconds.Dec(uint64_t(ns / 1'000'000'000));
  // Pads as "%9.3f" would: the number takes seconds.size + 4 characters, so 12.345 s, with 2
  // digits, gets 3 leading spaces.
  for (size_t i = seconds.size + 4; i < 9; ++i) line.Char(' ');  // "%9.3f"
  for (size_t i = 0; i < seconds.size; ++i) line.Char(seconds.bytes[i]);
  line.Char('.');
  // Milliseconds, truncated: 12,345,678,901 ns gives 345.
  line.Dec(uint64_t(ns % 1'000'000'000 / 1'000'000), 3);
  line.Str("] error: ");
  for (size_t i = 0; i < size; ++i) line.Char(text[i]);
  line.Char('\n');
  LogWriteFromCrash(line.bytes, line.size);
}

// The file line gets its newline here, while LogCrashLine adds its own. Clearing at the end lets
// every caller reuse one Text for all its lines.
void Emit(int fd, Text& text, bool to_log) {
  if (fd >= 0) {
    platform::WriteAll(fd, text.bytes, text.size);
    platform::WriteAll(fd, "\n", 1);
  }
  if (to_log) LogCrashLine(text.bytes, text.size);
  text.Clear();
}

// Creates the report file: the title's name with the local date and time;
// a second report in the same second gets "-2", "-3", ... so none is lost.
int CreateReportFile(char* path) {
  // Names take the form base.YYYY.MM.DD_HH.MM.SS.dmp, in wall-clock seconds plus the offset read
  // at install.
  const CivilTime t = CivilFromSeconds(platform::WallClockSeconds() + utc_offset_seconds);
  for (int attempt = 1; attempt <= kMaxSameSecondReports; ++attempt) {
    Text name;
    name.Str(dump_folder);
    name.Char('/');
    name.Str(base_name);
    name.Char('.');
    name.Dec(uint64_t(t.year), 4);
    name.Char('.');
    name.Dec(t.month, 2);
    name.Char('.');
    name.Dec(t.day, 2);
    name.Char('_');
    name.Dec(t.hour, 2);
    name.Char('.');
    name.Dec(t.minute, 2);
    name.Char('.');
    name.Dec(t.second, 2);
    if (attempt > 1) {
      name.Char('-');
      name.Dec(uint64_t(attempt));
    }
    name.Str(".dmp");
    if (name.size >= kPathBytes) return -1;
    std::memcpy(path, name.bytes, name.size);
    path[name.size] = 0;
    int fd = platform::CreateNewFile(path);
    // Any failed creation moves on to the next suffix. After 100 failures, or if the path would
    // not fit, the caller gets -1 and no report is written.
    if (fd >= 0) return fd;
  }
  return -1;
}

void WriteStackWords(int fd, Text& text, const char* label, uintptr_t address, uint32_t words,
                     bool to_log) {
  // Eight words per line, with the byte offset in three hex digits: 256 words make up to 32 lines,
  // at offsets 000 to 3E0. A short or failed read ends the dump at the first unreadable word.
  for (uint32_t i = 0; i < words; i += 8) {
    uint32_t values[8];
    const size_t got = platform::ReadMemorySafely(address + i * 4, values, sizeof values) / 4;
    if (got == 0) break;
    text.Str("  ");
    text.Str(label);
    text.Char('+');
    text.Hex(i * 4, 3);
    for (size_t k = 0; k < got; ++k) {
      text.Char(' ');
      text.Hex(values[k], 8);
    }
    Emit(fd, text, to_log);
    if (got < 8) break;
  }
}

// Same layout with four 64-bit words per line: 64 words at offsets 000 to 1F8, written to the file
// only.
void WriteHostStack(int fd, Text& text, uintptr_t rsp) {
  for (uint32_t i = 0; i < kHostStackWords; i += 4) {
    uint64_t values[4];
    const size_t got = platform::ReadMemorySafely(rsp + i * 8, values, sizeof values) / 8;
    if (got == 0) break;
    text.Str("  rsp+");
    text.Hex(i * 8, 3);
    for (size_t k = 0; k < got; ++k) {
      text.Char(' ');
      text.Hex(values[k], 16);
    }
    Emit(fd, text, false);
    if (got < 4) break;
  }
}

void WriteReport(int fd, const platform::CrashInfo* info, const CrashGuestState* guest) {
  Text text;
  text.Str(base_name);
  text.Str(" crash report");
  Emit(fd, text, false);
  // A null info is the abort path, which has no registers, so the word "abort" stands in for the
  // whole fault section.
  if (info == nullptr) {
    text.Str("abort");
    Emit(fd, text, false);
  } else {
    text.Str("signal ");
    text.Dec(uint64_t(info->signal));
    text.Str(", exception ");
    text.Hex(info->exception_code, 8);
    text.Str(" at 0x");
    text.Hex(info->instruction, 16);
    Emit(fd, text, false);
    // Only for this exception code is the faulting address printed, with its read or write
    // direction.
    if (info->exception_code == 0xC0000005) {
      text.Str(info->is_write ? "  write " : "  read ");
      text.Hex(info->fault_address, 16);
      Emit(fd, text, false);
    }
    text.Str("host registers:");
    Emit(fd, text, false);
    for (int i = 0; i < 18; ++i) {
      text.Str("  ");
      text.Str(platform::kCrashRegisterNames[i]);
      text.Char(' ');
      text.Hex(info->registers[i], 16);
      Emit(fd, text, false);
    }
    text.Str("host stack:");
    Emit(fd, text, false);
    // Register slot 7 is taken as the host stack pointer.
    WriteHostStack(fd, text, uintptr_t(info->registers[7]));
  }
  if (guest != nullptr) {
    static const char* const kGuestNames[8] = {"eax", "ecx", "edx", "ebx",
                                               "esp", "ebp", "esi", "edi"};
    text.Str("guest thread ");
    text.Hex(guest->thread_id, 8);
    Emit(fd, text, false);
    for (int i = 0; i < 8; ++i) {
      text.Str("  ");
      text.Str(kGuestNames[i]);
      text.Char(' ');
      text.Hex(guest->regs[i], 8);
      Emit(fd, text, false);
    }
    text.Str("guest stack:");
    Emit(fd, text, false);
    // The guest esp is a guest address; adding memory_base gives the host address to read.
    WriteStackWords(fd, text, "esp", guest->memory_base + guest->regs[4], kGuestStackWords, false);
  }
  text.Str("modules:");
  Emit(fd, text, false);
  // CopyModuleMap gets the descriptor itself, so this part is not built in a Text.
  platform::CopyModuleMap(fd);
}

// The guest lines of the log: where the guest was when a guest thread faulted.
void LogGuestFault(const platform::CrashInfo& info, const CrashGuestState& guest) {
  Text text;
  text.Str("exception ");
  text.Hex(info.exception_code, 8);
  text.Str(" at 0x");
  text.Hex(info.instruction, 16);
  text.Str(" on guest thread ");
  text.Hex(guest.thread_id, 8);
  Emit(-1, text, true);
  if (info.exception_code == 0xC0000005) {
    text.Str(info.is_write ? "  write " : "  read ");
    text.Hex(info.fault_address, 16);
    text.Str(", guest ");
    // The guest offset is the fault address minus memory_base, in eight hex digits, so only its
    // low 32 bits show.
    text.Hex(uint64_t(info.fault_address - guest.memory_base), 8);
    Emit(-1, text, true);
  }
  static const char* const kNames[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
  // Registers go four to a line, eax to ebx and then esp to edi, each line opening with two
  // spaces.
  for (int i = 0; i < 8; i += 4) {
    text.Char(' ');
    for (int k = i; k < i + 4; ++k) {
      text.Char(' ');
      text.Str(kNames[k]);
      text.Char('=');
      text.Hex(guest.regs[k], 8);
    }
    Emit(-1, text, true);
  }
  WriteStackWords(-1, text, "esp", guest.memory_base + guest.regs[4], kGuestStackWords, true);
}

void OnCrash(const platform::CrashInfo& info) {
  // A crash without exception information is reported like an abort.
  WriteCrashDump(info.has_exception ? &info : nullptr);
}

void CopyString(char* out, size_t capacity, const std::string& text) {
  // Cuts at capacity - 1 bytes so the terminator always fits.
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

}  // namespace

void InstallCrashHandlers() {
  // The allocating work (path joining, UTF-16 to UTF-8) happens here, before any handler can run.
  CopyString(dump_folder, sizeof dump_folder, (ExeDirectory() / "CrashDumps").string());
  const char16_t* name = GetGameDescriptor().base_name;
  CopyString(base_name, sizeof base_name, name != nullptr ? WideToUtf8(name) : "crash");
  utc_offset_seconds = platform::LocalUtcOffsetSeconds();
  // Installed last, so the buffers above are filled before a crash can reach them.
  platform::InstallCrashHandler(OnCrash);
}

long WriteCrashDump(const platform::CrashInfo* info) {
  CrashGuestState guest;
  bool is_guest = false;
  if (info != nullptr) {
    // The hook is optional. Without it, or when the probe returns false, the report has no guest
    // section.
    if (auto probe = GetGuestRuntimeHooks().crash_guest_state) is_guest = probe(&guest);
    // Guest lines reach the log before the file is tried, so they survive even if no report file
    // can be created.
    if (is_guest) LogGuestFault(*info, guest);
  }
  // A failed folder creation is not checked here; it shows up later as CreateReportFile returning
  // -1.
  platform::MakeFolder(dump_folder);
  char path[kPathBytes];
  const int fd = CreateReportFile(path);
  if (fd < 0) return 0;
  WriteReport(fd, info, is_guest ? &guest : nullptr);
  platform::CloseFile(fd);
  return 0;
}

void OnAbortSignal(int) { WriteCrashDump(nullptr); }
