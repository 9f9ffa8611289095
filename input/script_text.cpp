/*
 * Text helpers for script parsing: comment stripping, ASCII case folding and environment lookup.
 * The numeric readers take one whitespace-separated token and accept it only when the whole token
 * parses; otherwise they set failbit on the stream.
 */
#include "input/script_text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

// Keeps everything before the first '#'; a line without one is returned whole.
std::string StripComment(const std::string& line) { return line.substr(0, line.find('#')); }

std::string UpperAscii(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string LowerAscii(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

namespace {

bool NextToken(std::istream& in, std::string* token) {
  if (!(in >> *token)) return false;
  return true;
}

}  // namespace

bool ReadU64(std::istream& in, uint64_t* out) {
  std::string token;
  if (!NextToken(in, &token)) return false;
  // A leading digit is required because strtoull would accept a sign and wrap a negative value.
  if (token.empty() || !std::isdigit(static_cast<unsigned char>(token[0]))) {
    in.setstate(std::ios::failbit);
    return false;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(token.c_str(), &end, 10);
  // Trailing characters or an out-of-range value fail the read: "12x" sets failbit.
  if (*end != '\0' || errno == ERANGE) {
    in.setstate(std::ios::failbit);
    return false;
  }
  *out = v;
  return true;
}

bool ReadI64(std::istream& in, int64_t* out) {
  std::string token;
  if (!NextToken(in, &token)) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(token.c_str(), &end, 10);
  if (end == token.c_str() || *end != '\0' || errno == ERANGE) {
    in.setstate(std::ios::failbit);
    return false;
  }
  *out = v;
  return true;
}

bool ReadFloat(std::istream& in, float* out) {
  std::string token;
  if (!NextToken(in, &token)) return false;
  char* end = nullptr;
  float v = std::strtof(token.c_str(), &end);
  if (end == token.c_str() || *end != '\0') {
    in.setstate(std::ios::failbit);
    return false;
  }
  *out = v;
  return true;
}
