#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A small strict JSON reader for release-service responses: one flat node
// table, bounded in depth (32) and size (65535 nodes), integers only.
namespace zemtar {

enum class JsonKind : uint8_t { kNull = 0, kBool = 1, kNumber = 2, kString = 3, kArray = 4, kObject = 5 };

struct JsonMember {
  std::string key;
  uint32_t value = 0;
};

struct JsonNode {
  JsonKind kind = JsonKind::kNull;
  bool boolean = false;
  uint64_t number = 0;  // integer part; 0 for a negative number
  std::string text;
  std::vector<uint32_t> items;
  std::vector<JsonMember> members;  // text order, duplicates kept
};

// Children always precede their container, so the root is the last node.
struct JsonDocument {
  std::vector<JsonNode> nodes;
  uint32_t root = 0;
};

struct JsonCursor {
  const char* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
};

bool ParseJsonDocument(JsonCursor& cursor, JsonDocument& document);
bool ParseJson(JsonCursor& cursor, JsonDocument& document, uint32_t& index, int depth);
bool ParseJsonString(JsonCursor& cursor, std::string& out);
bool ParseJsonNumber(JsonCursor& cursor, JsonDocument& document, uint32_t& index);
bool ReadHex4(JsonCursor& cursor, uint32_t& value);
void AppendUtf8(std::string& out, uint32_t code_point);
bool MatchLiteral(JsonCursor& cursor, const char* literal);
uint32_t AppendJsonNode(JsonDocument& document, JsonKind kind);

// The first member named `key` when it is a string, else `fallback`.
std::string GetStringMember(const JsonDocument& document, uint32_t object, const std::string& key,
                            const std::string& fallback);

}  // namespace zemtar
