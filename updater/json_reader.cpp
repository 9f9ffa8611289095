/*
 * Parses JSON text into a flat node table by recursive descent: ParseJsonDocument resets the
 * document and calls ParseJson, which reads one value and dispatches on its first character to the
 * string, number, literal, array or object readers. Every reader advances the shared JsonCursor
 * past what it consumed and returns false on the first error, leaving the document partly filled.
 * Containers collect their child indices while parsing and append their own node only afterwards,
 * so indices stored in items and members point at earlier nodes. GetStringMember then reads a
 * parsed object without touching the cursor.
 */
#include "updater/json_reader.h"

#include <cstring>

namespace zemtar {

namespace {

// Checked at each value's entry: the root is depth 0, so a value nested 33 containers deep is
// rejected.
constexpr int kMaxDepth = 32;
// Compared against the node count at each value's entry, before that value's own node is added;
// container nodes are appended after their children without a further check.
constexpr size_t kMaxNodes = 65535;

bool AtEnd(const JsonCursor& c) { return c.pos >= c.size; }
// Callers test AtEnd first; Peek itself reads without a bounds check.
char Peek(const JsonCursor& c) { return c.data[c.pos]; }

void SkipWhitespace(JsonCursor& c) {
  while (!AtEnd(c)) {
    char ch = Peek(c);
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') break;
    ++c.pos;
  }
}

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Called with the cursor on '['. Items are separated by exactly one comma, so "[1,]" fails: after
// the comma ParseJson meets ']' and rejects it.
bool ParseArray(JsonCursor& c, JsonDocument& document, uint32_t& index, int depth) {
  ++c.pos;
  SkipWhitespace(c);
  std::vector<uint32_t> items;
  // An empty array still gets its own node, with no items.
  if (!AtEnd(c) && Peek(c) == ']') {
    ++c.pos;
    index = AppendJsonNode(document, JsonKind::kArray);
    return true;
  }
  for (;;) {
    uint32_t item = 0;
    if (!ParseJson(c, document, item, depth + 1)) return false;
    items.push_back(item);
    SkipWhitespace(c);
    // Input that ends inside the array, as in "[1", is an error.
    if (AtEnd(c)) return false;
    char ch = Peek(c);
    ++c.pos;
    if (ch == ']') break;
    if (ch != ',') return false;
    SkipWhitespace(c);
  }
  index = AppendJsonNode(document, JsonKind::kArray);
  document.nodes[index].items = std::move(items);
  return true;
}

// Called with the cursor on '{'. Each member needs a quoted key, a colon and a value; a comma must
// be followed by another key, so {"a":1,} fails at the quote check.
bool ParseObject(JsonCursor& c, JsonDocument& document, uint32_t& index, int depth) {
  ++c.pos;
  SkipWhitespace(c);
  std::vector<JsonMember> members;
  if (!AtEnd(c) && Peek(c) == '}') {
    ++c.pos;
    index = AppendJsonNode(document, JsonKind::kObject);
    return true;
  }
  for (;;) {
    SkipWhitespace(c);
    if (AtEnd(c) || Peek(c) != '"') return false;
    JsonMember member;
    if (!ParseJsonString(c, member.key)) return false;
    SkipWhitespace(c);
    if (AtEnd(c) || Peek(c) != ':') return false;
    ++c.pos;
    // The value's node index goes straight into the member; ParseJson skips the whitespace after
    // the colon.
    if (!ParseJson(c, document, member.value, depth + 1)) return false;
    members.push_back(std::move(member));
    SkipWhitespace(c);
    if (AtEnd(c)) return false;
    char ch = Peek(c);
    ++c.pos;
    if (ch == '}') break;
    if (ch != ',') return false;
  }
  index = AppendJsonNode(document, JsonKind::kObject);
  document.nodes[index].members = std::move(members);
  return true;
}

}  // namespace

// Returns the new node's index; callers fill the payload through document.nodes[index] because a
// later append may reallocate the vector.
uint32_t AppendJsonNode(JsonDocument& document, JsonKind kind) {
  document.nodes.emplace_back();
  document.nodes.back().kind = kind;
  return static_cast<uint32_t>(document.nodes.size() - 1);
}

// Compares byte for byte and consumes the literal only on success; "tru" at the end of input fails
// the length check. Assumes pos does not exceed size.
bool MatchLiteral(JsonCursor& c, const char* literal) {
  size_t length = std::strlen(literal);
  if (c.size - c.pos < length || std::memcmp(c.data + c.pos, literal, length) != 0) return false;
  c.pos += length;
  return true;
}

// Reads exactly four hex digits of either case, e.g. "00E9" gives 0xE9; the cursor moves only when
// all four are valid.
bool ReadHex4(JsonCursor& c, uint32_t& value) {
  if (c.size - c.pos < 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) {
    char ch = c.data[c.pos + i];
    uint32_t digit;
    if (ch >= '0' && ch <= '9') {
      digit = uint32_t(ch - '0');
    } else if (ch >= 'a' && ch <= 'f') {
      digit = uint32_t(ch - 'a' + 10);
    } else if (ch >= 'A' && ch <= 'F') {
      digit = uint32_t(ch - 'A' + 10);
    } else {
      return false;
    }
    value = value * 16 + digit;
  }
  c.pos += 4;
  return true;
}

// Encodes one to four bytes by range: 0xE9 becomes C3 A9, 0x20AC becomes E2 82 AC. Values above
// 0x10FFFF append nothing.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp <= 0xFFFF) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// Called with the cursor on the opening quote; returns after consuming the closing one. Raw bytes
// at or above 0x80 are copied as they are, so UTF-8 input passes through unchanged; raw bytes
// below 0x20 and unknown escapes are errors.
bool ParseJsonString(JsonCursor& c, std::string& out) {
  ++c.pos;
  out.clear();
  for (;;) {
    if (AtEnd(c)) return false;
    unsigned char ch = static_cast<unsigned char>(c.data[c.pos++]);
    if (ch < 0x20) return false;
    if (ch == '"') return true;
    if (ch != '\\') {
      out.push_back(char(ch));
      continue;
    }
    if (AtEnd(c)) return false;
    char esc = c.data[c.pos++];
    switch (esc) {
      case '"': out.push_back('"'); break;
      case '/': out.push_back('/'); break;
      case '\\': out.push_back('\\'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        uint32_t unit = 0;
        if (!ReadHex4(c, unit)) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF && c.size - c.pos >= 6 && c.data[c.pos] == '\\' &&
            c.data[c.pos + 1] == 'u') {
          c.pos += 2;
          uint32_t low = 0;
          if (!ReadHex4(c, low)) return false;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          } else {
            // Not a pair: both units are kept, each encoded on its own.
            AppendUtf8(out, unit);
            AppendUtf8(out, low);
          }
        } else {
          AppendUtf8(out, unit);
        }
        break;
      }
      default: return false;
    }
  }
}

// Called with the cursor on '-' or a digit. Only the integer digits are kept; fraction and
// exponent are checked for shape and skipped, so "12.5e3" stores 12, and any negative number
// stores 0. A digit that would carry the value past 64 bits is not added.
bool ParseJsonNumber(JsonCursor& c, JsonDocument& document, uint32_t& index) {
  bool negative = false;
  if (Peek(c) == '-') {
    negative = true;
    ++c.pos;
  }
  // A lone "-" or "-x" fails here; leading zeros such as "007" are accepted.
  if (AtEnd(c) || !IsDigit(Peek(c))) return false;
  uint64_t value = 0;
  while (!AtEnd(c) && IsDigit(Peek(c))) {
    uint64_t digit = uint64_t(Peek(c) - '0');
    if (value <= (UINT64_MAX - digit) / 10) value = value * 10 + digit;
    ++c.pos;
  }
  if (!AtEnd(c) && Peek(c) == '.') {
    ++c.pos;
    // A dot must be followed by a digit, so "1." fails.
    if (AtEnd(c) || !IsDigit(Peek(c))) return false;
    while (!AtEnd(c) && IsDigit(Peek(c))) ++c.pos;
  }
  if (!AtEnd(c) && (Peek(c) == 'e' || Peek(c) == 'E')) {
    ++c.pos;
    if (!AtEnd(c) && (Peek(c) == '+' || Peek(c) == '-')) ++c.pos;
    if (AtEnd(c) || !IsDigit(Peek(c))) return false;
    while (!AtEnd(c) && IsDigit(Peek(c))) ++c.pos;
  }
  index = AppendJsonNode(document, JsonKind::kNumber);
  document.nodes[index].number = negative ? 0 : value;
  return true;
}

bool ParseJson(JsonCursor& c, JsonDocument& document, uint32_t& index, int depth) {
  // Both limits are tested before anything is consumed, so the value that crosses them fails and
  // the whole parse fails with it.
  if (depth > kMaxDepth || document.nodes.size() > kMaxNodes) return false;
  SkipWhitespace(c);
  if (AtEnd(c)) return false;
  char ch = Peek(c);
  if (ch == '"') {
    std::string text;
    if (!ParseJsonString(c, text)) return false;
    index = AppendJsonNode(document, JsonKind::kString);
    document.nodes[index].text = std::move(text);
    return true;
  }
  if (ch == '-' || IsDigit(ch)) return ParseJsonNumber(c, document, index);
  if (ch == '[') return ParseArray(c, document, index, depth);
  if (ch == '{') return ParseObject(c, document, index, depth);
  // Only the first character picks the literal; "fals" or "trux" then fail in MatchLiteral.
  if (ch == 't' || ch == 'f') {
    bool value = ch == 't';
    if (!MatchLiteral(c, value ? "true" : "false")) return false;
    index = AppendJsonNode(document, JsonKind::kBool);
    document.nodes[index].boolean = value;
    return true;
  }
  if (ch == 'n') {
    if (!MatchLiteral(c, "null")) return false;
    index = AppendJsonNode(document, JsonKind::kNull);
    return true;
  }
  // Any other start, such as a bare word or a stray ']', is an error.
  return false;
}

// Succeeds only when one value fills the input apart from surrounding whitespace: "{} x" fails the
// AtEnd check. On failure root stays 0 and nodes keeps whatever was appended.
bool ParseJsonDocument(JsonCursor& cursor, JsonDocument& document) {
  document.nodes.clear();
  document.root = 0;
  SkipWhitespace(cursor);
  uint32_t index = 0;
  if (!ParseJson(cursor, document, index, 0)) return false;
  SkipWhitespace(cursor);
  if (!AtEnd(cursor) || document.nodes.empty()) return false;
  document.root = index;
  return true;
}

std::string GetStringMember(const JsonDocument& document, uint32_t object, const std::string& key,
                            const std::string& fallback) {
  // An out-of-range index or a node that is not an object yields the fallback.
  if (object >= document.nodes.size() || document.nodes[object].kind != JsonKind::kObject) return fallback;
  for (const JsonMember& member : document.nodes[object].members) {
    if (member.key != key) continue;
    if (member.value < document.nodes.size() && document.nodes[member.value].kind == JsonKind::kString) {
      return document.nodes[member.value].text;
    }
    // Only the first member with this key counts: if it is not a string, the fallback is returned
    // even when a later duplicate is a string.
    return fallback;
  }
  return fallback;
}

}  // namespace zemtar
