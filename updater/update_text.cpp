/*
 * Byte-wise string helpers for the updater: environment lookup, whitespace trimming and
 * lower-casing, with each byte cast to unsigned char so values above 127 are valid arguments to
 * the C classification functions.
 */
#include "updater/update_text.h"

#include <cctype>
#include <cstdlib>

namespace zemtar {

std::string GetEnvUtf8(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string TrimSpace(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  // All-space input moves begin to end and yields an empty string; " a b " gives "a b".
  return text.substr(begin, end - begin);
}

std::string ToLowerAscii(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

}  // namespace zemtar
