#pragma once

#include <cstdint>
#include <istream>
#include <string>

// Small text helpers shared by the test-script readers and the options.

// The text before the first '#'.
std::string StripComment(const std::string& line);
std::string UpperAscii(std::string text);
std::string LowerAscii(std::string text);
// An environment variable's value; empty when unset.
std::string EnvText(const char* name);
// Whole decimal tokens only ("12x" fails); a failure leaves the stream failed.
bool ReadU64(std::istream& in, uint64_t* out);
bool ReadI64(std::istream& in, int64_t* out);
bool ReadFloat(std::istream& in, float* out);
