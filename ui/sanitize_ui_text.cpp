/*
 * Reduces arbitrary text to what the UI font can draw, in one pass over the bytes: printable ASCII
 * passes, runs of spaces and tabs become one space, carriage returns and other control bytes
 * vanish, and complete UTF-8 sequences are decoded, then mapped to ASCII, kept when Latin-1, or
 * dropped. The `white` flag records whether the output last ended in white space or a break, so
 * leading spaces are dropped and a break only counts after visible text.
 */
#include "ui/ui_prefs.h"

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the UTF-8 sequence led by `lead`, 0 for a byte that cannot lead.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC0 && lead < 0xE0) return 2;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  return 0;
}

const char* AsciiFor(uint32_t code_point) {
  switch (code_point) {
    case 0x2013: case 0x2014: return "-";
    case 0x2018: case 0x2019: return "'";
    case 0x201C: case 0x201D: return "\"";
    case 0x2022: return "*";
    case 0x2026: return "...";
    case 0x2192: return "->";
    default: return nullptr;
  }
}

// The caller has already checked the length and every continuation byte; the lead keeps 5, 4 or 3
// payload bits by length, and each further byte adds 6.
uint32_t DecodeSequence(std::string_view text, size_t at, size_t length) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  uint32_t value = length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return value;
}

void TrimTrailing(std::string& out, std::string_view chars) {
  while (!out.empty() && chars.find(out.back()) != std::string_view::npos) out.pop_back();
}

}  // namespace

std::string SanitizeUiText(std::string_view text, bool fold_lines, size_t byte_limit) {
  std::string out;
  bool white = true;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      ++i;
    } else if (c == '\n') {
      if (fold_lines) {
        // Folded, "a\nb" gives "a  |  b", but "a \nb" gives "a b" because the space already set
        // white.
        if (!out.empty() && !white) out += "  |  ";
      } else if (!out.empty() && out.back() != '\n') {
        out += '\n';
      }
      white = true;
      ++i;
    } else if (c == '\t' || c == ' ') {
      if (!white) out += ' ';
      white = true;
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      white = false;
      ++i;
    } else {
      const size_t length = SequenceLength(c);
      // Length 0 marks a byte that cannot lead; such a byte, or a lead whose continuations are cut
      // off, is skipped alone and the next byte is tried afresh.
      bool complete = length >= 2 && i + length <= text.size();
      for (size_t k = 1; complete && k < length; ++k)
        complete = IsContinuation(static_cast<unsigned char>(text[i + k]));
      if (!complete) {
        ++i;  // stray or cut-off byte
        continue;
      }
      const uint32_t code_point = DecodeSequence(text, i, length);
      if (const char* ascii = AsciiFor(code_point)) {
        out += ascii;
        white = false;
      } else if (length == 2 && code_point >= 0xA0 && code_point <= 0xFF) {
        out.append(text.substr(i, 2));
        white = false;
      }
      i += length;
    }
  }
  // This also removes a dangling fold separator: "a\n" folded is "a  |  " here, then "a".
  TrimTrailing(out, "\n| ");
  if (byte_limit < 5 || out.size() <= byte_limit) return out;

  // Three bytes are kept free for the "...", so the result never exceeds byte_limit; the cut then
  // backs off continuation bytes onto a lead byte.
  size_t cut = byte_limit - 3;
  while (cut > 0 && IsContinuation(static_cast<unsigned char>(out[cut]))) --cut;
  if (cut == 0) return std::string();
  const size_t half = byte_limit / 2;
  // Limit 20 gives cut 17 and half 10: a space at index 11 to 17 becomes the cut, else the cut is
  // 10.
  if (cut > half) {
    size_t space = std::string::npos;
    for (size_t k = cut; k > half; --k) {
      if (out[k] == ' ') {
        space = k;
        break;
      }
    }
    cut = space != std::string::npos ? space : half;
  }
  while (cut > 0 && (out[cut - 1] == '|' || out[cut - 1] == ' ')) --cut;
  out.resize(cut);
  out += "...";
  return out;
}
