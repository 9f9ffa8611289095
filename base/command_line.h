#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Command line, environment flags, text conversion and the program folder.
//
// Text inside the program is UTF-8 in std::string. Where the Windows program
// holds UTF-16 (the raw command line, paths handed to the system, names whose
// length is counted in UTF-16 units) this program holds WideString.

using WideString = std::u16string;

// Splits a command line: blanks separate arguments, a double quote toggles
// quoting and is dropped, backslashes are ordinary characters. A pair of
// quotes with nothing between them is an empty argument. Null gives an empty
// list.
std::vector<WideString> SplitCommandLine(const char16_t* command_line);
std::vector<WideString> SplitCommandLine(std::u16string_view command_line);

// Joins argv into one command line that SplitCommandLine splits back into
// argv: arguments that are empty or hold a blank are quoted. A double quote
// inside an argument cannot be carried through (the splitter drops it).
WideString BuildCommandLine(int argc, const char* const* argv);

// The process's raw command line (what GetCommandLineW gives on Windows).
// main sets it from argv before anything reads it; tests set their own.
void SetCommandLineFromArgv(int argc, const char* const* argv);
void SetRawCommandLine(WideString command_line);
WideString RawCommandLine();

// The raw command line split, each argument converted to UTF-8.
std::vector<std::string> GetCommandLineArgs();

// True when some argument after the first is exactly `name`, or is `name`
// followed by "=" and at least one more character.
bool HasArg(const std::vector<WideString>& args, std::u16string_view name);
bool HasArg(const std::vector<std::string>& args, std::string_view name);

// Decimal conversion of the leading part of a text, as _wtoi does it: blanks
// skipped, optional sign, digits; no digits gives 0; out of range saturates.
int32_t LeadingDecimal(std::u16string_view text);
int32_t LeadingDecimal(std::string_view text);

// True when the environment variable is set, not empty and not "0".
bool EnvFlag(const char* name);

// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
std::string WideToUtf8(std::u16string_view text);
std::string WideToUtf8(const char16_t* text, size_t length);

// UTF-8 to UTF-16. Text that is not valid UTF-8 is taken as Latin-1, one code
// unit per byte: the stand-in for the Windows ANSI code page, so a file name
// in a legacy encoding still converts instead of coming back empty.
WideString Utf8ToWide(std::string_view text);
WideString Utf8ToWide(const char* text, size_t length);

// UTF-8 to UTF-16 for text from outside (downloads): invalid sequences become
// U+FFFD, no Latin-1 retry.
WideString Utf8ToWideReplacing(std::string_view text);

// The folder that holds the running program: the parent of /proc/self/exe,
// read whole (no length limit). Computed on every call. The environment
// variable XBE_EXE_DIR, when set and not empty, replaces it (tests and
// development runs point the program folder elsewhere with it).
std::filesystem::path ExeDirectory();
