#include "platform/d3dcompiler/matrix_swizzle.h"

#include <regex>
#include <vector>

namespace d3dcompiler {
namespace {

bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Parses the swizzle name starting at `pos` (just after the '.'): two or more
// `_mRC` (zero-based) or `_RC` (one-based) elements of one form. Returns the
// element names as single swizzles ("_m03") and sets `end` past the name.
bool ParseSwizzle(std::string_view s, size_t pos, size_t* end, std::vector<std::string>* elements) {
  size_t i = pos;
  bool zero_based = i + 1 < s.size() && s[i] == '_' && s[i + 1] == 'm';
  while (i < s.size() && s[i] == '_') {
    size_t digits = i + (zero_based ? 2 : 1);
    if (zero_based && (i + 1 >= s.size() || s[i + 1] != 'm')) return false;
    if (digits + 1 >= s.size()) return false;
    char r = s[digits], c = s[digits + 1];
    char lo = zero_based ? '0' : '1', hi = zero_based ? '3' : '4';
    if (r < lo || r > hi || c < lo || c > hi) return false;
    elements->emplace_back(s.substr(i, digits + 2 - i));
    i = digits + 2;
  }
  if (i < s.size() && IsIdentChar(s[i])) return false;
  *end = i;
  return elements->size() >= 2 && elements->size() <= 4;
}

// Start of the postfix expression that ends just before `dot`: identifiers,
// member accesses and balanced [] or () groups.
size_t ExpressionStart(std::string_view s, size_t dot) {
  size_t i = dot;
  while (i > 0) {
    char c = s[i - 1];
    if (IsIdentChar(c)) {
      while (i > 0 && IsIdentChar(s[i - 1])) --i;
      // A call's name belongs to its argument list; a member access goes on.
      if (i > 0 && s[i - 1] == '.') {
        --i;
        continue;
      }
      return i;
    }
    if (c == ']' || c == ')') {
      char open = c == ']' ? '[' : '(';
      int depth = 0;
      while (i > 0) {
        char d = s[--i];
        if (d == c) ++depth;
        if (d == open && --depth == 0) break;
      }
      if (depth != 0) return dot;
      continue;  // an identifier or another group may precede it
    }
    break;
  }
  return i;
}

// Last identifier of an expression such as `VC.world[2]` ("world"), used to
// find the matrix declaration.
std::string LastIdentifier(std::string_view expr) {
  std::string best;
  int depth = 0;
  for (size_t i = 0; i < expr.size();) {
    char c = expr[i];
    if (c == '[' || c == '(') ++depth;
    if (c == ']' || c == ')') --depth;
    if (depth == 0 && IsIdentChar(c) && !(c >= '0' && c <= '9')) {
      size_t j = i;
      while (j < expr.size() && IsIdentChar(expr[j])) ++j;
      best = std::string(expr.substr(i, j - i));
      i = j;
      continue;
    }
    ++i;
  }
  return best;
}

std::string ElementType(const std::string& source, const std::string& name) {
  if (name.empty()) return "float";
  static const std::string kTypes =
      "(float|half|double|int|uint|bool|dword|min16float|min10float|min16int|min12int|min16uint)";
  std::smatch m;
  std::regex sized("\\b" + kTypes + "[1-4]x[1-4]\\s+" + name + "\\b");
  if (std::regex_search(source, m, sized)) return m[1];
  std::regex templated("\\bmatrix\\s*<\\s*" + kTypes + "\\s*,[^>]*>\\s*" + name + "\\b");
  if (std::regex_search(source, m, templated)) return m[1];
  return "float";
}

}  // namespace

std::string RewriteMatrixSwizzles(std::string_view source) {
  const std::string whole(source);
  std::string out;
  out.reserve(source.size());
  size_t copied = 0;  // source[0, copied) is in `out`
  size_t i = 0;
  while (i < source.size()) {
    char c = source[i];
    if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
      while (i < source.size() && source[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < source.size() && source[i + 1] == '*') {
      size_t close = source.find("*/", i + 2);
      i = close == std::string_view::npos ? source.size() : close + 2;
      continue;
    }
    if (c == '"') {
      ++i;
      while (i < source.size() && source[i] != '"' && source[i] != '\n') i += source[i] == '\\' ? 2 : 1;
      ++i;
      continue;
    }
    if (c != '.' || i == 0) {
      ++i;
      continue;
    }
    size_t end = 0;
    std::vector<std::string> elements;
    if (!ParseSwizzle(source, i + 1, &end, &elements)) {
      ++i;
      continue;
    }
    size_t start = ExpressionStart(source, i);
    if (start == i || start < copied) {
      i = end;
      continue;
    }
    std::string_view expr = source.substr(start, i - start);
    std::string type = ElementType(whole, LastIdentifier(expr));
    out.append(source.substr(copied, start - copied));
    out += type + std::to_string(elements.size()) + "(";
    for (size_t k = 0; k < elements.size(); ++k) {
      if (k != 0) out += ", ";
      out.append(expr);
      out += ".";
      out += elements[k];
    }
    out += ")";
    copied = end;
    i = end;
  }
  out.append(source.substr(copied));
  return out;
}

}  // namespace d3dcompiler
