/*
 * Edits the settings file's text so that it parses into a wanted TOML document while keeping
 * everything else as written. LineIndex maps toml++ source positions (line, code-point column) to
 * byte offsets. Editor walks the loaded and wanted tables together, recording in-place
 * replacements, whole-line removals, insertions and appended tables, then Apply splices them in
 * from back to front. EditSettingsText runs both steps and parses the result back, returning
 * nullopt whenever a step fails or the reparse differs from the wanted table.
 */
#include "app/settings_text.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <vector>

namespace {

constexpr size_t kNone = std::string_view::npos;

// Replaces bytes [begin, end) with text; begin equal to end is a pure insertion.
struct Edit {
  size_t begin;
  size_t end;
  std::string text;
};

// Byte offsets of the text's lines and of toml++'s (line, code point) positions.
class LineIndex {
 public:
  // starts_ holds each line's first byte offset; text ending in a newline gets one more start,
  // equal to the text's size.
  explicit LineIndex(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') starts_.push_back(i + 1);
    }
  }

  // Columns count code points, so each step skips a lead byte and its 10xxxxxx continuation bytes:
  // on the line "é = 1", column 2 lands on byte 2, the space.
  size_t Offset(const toml::source_position& at) const {
    if (at.line == 0 || at.line > starts_.size()) return kNone;
    size_t i = starts_[at.line - 1];
    for (uint32_t column = 1; column < at.column; ++column) {
      if (i >= text_.size() || text_[i] == '\n') return kNone;
      ++i;
      while (i < text_.size() && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
  }
  size_t LineStart(uint32_t line) const { return line >= 1 && line <= starts_.size() ? starts_[line - 1] : kNone; }
  // Just past the line's newline (or the end of the text).
  size_t LineEnd(uint32_t line) const { return line < starts_.size() ? starts_[line] : text_.size(); }

 private:
  std::string_view text_;
  std::vector<size_t> starts_;
};

// Keys needing quotes are refused, which makes Add fail and the save fall back to a fresh write.
bool BareKey(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Inline tables count as values, so they are replaced where they stand rather than walked.
bool IsSection(const toml::node& node) { return node.is_table() && !node.as_table()->is_inline(); }

// Wraps both nodes in one-key tables so that table equality compares them whatever their node
// types.
bool SameValue(const toml::node& a, const toml::node& b) {
  return toml::table{{"v", a}} == toml::table{{"v", b}};
}

// The value as it stands after "key = ": tables inline.
std::string ValueText(const toml::node& node) {
  std::ostringstream out;
  if (const toml::table* table = node.as_table(); table != nullptr && !table->is_inline()) {
    toml::table copy = *table;
    copy.is_inline(true);
    out << toml::toml_formatter{copy};
  } else {
    out << toml::toml_formatter{node};
  }
  return out.str();
}

class Editor {
 public:
  explicit Editor(std::string_view text) : text_(text), lines_(text) {}

  // Edits `loaded` (a table of the text at `path`; empty: the root) into
  // `wanted`.
  bool Table(const toml::table& loaded, const toml::table& wanted, std::vector<std::string>& path) {
    for (const auto& [key, value] : wanted) {
      const toml::node* old = loaded.get(key);
      if (old == nullptr) {
        if (!Add(loaded, key.str(), value, path)) return false;
      } else if (IsSection(*old) && value.is_table()) {
        path.emplace_back(key.str());
        const bool edited = Table(*old->as_table(), *value.as_table(), path);
        path.pop_back();
        if (!edited) return false;
      } else if (IsSection(*old)) {
        return false;
      } else if (!SameValue(*old, value)) {
        const size_t begin = lines_.Offset(old->source().begin);
        const size_t end = lines_.Offset(old->source().end);
        if (begin == kNone || end == kNone || end < begin) return false;
        edits_.push_back({begin, end, ValueText(value)});
      }
    }
    // Removed plain keys take every line from the key to the value's end, covering multi-line
    // arrays and anything else on those lines.
    for (const auto& [key, old] : loaded) {
      if (wanted.contains(key.str())) continue;
      if (IsSection(old)) {
        std::set<uint32_t> lines;
        if (!SectionLines(*old.as_table(), lines)) return false;
        RemoveLines(lines);
        continue;
      }
      const uint32_t first = key.source().begin.line;
      if (first == 0 || old.source().end.line == 0) return false;
      for (uint32_t line = first; line <= old.source().end.line; ++line) removed_lines_.insert(line);
    }
    return true;
  }

  std::optional<std::string> Apply(std::string_view text) {
    // Removed lines, one edit per run of neighbouring lines.
    for (auto line = removed_lines_.begin(); line != removed_lines_.end();) {
      uint32_t last = *line;
      auto next = std::next(line);
      while (next != removed_lines_.end() && *next == last + 1) last = *next++;
      const size_t begin = lines_.LineStart(*line);
      if (begin == kNone) return std::nullopt;
      edits_.push_back({begin, lines_.LineEnd(last), {}});
      line = next;
    }
    removed_lines_.clear();
    // Back to front, so offsets stay valid; insertions at one place keep
    // their order.
    std::vector<size_t> order(edits_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Descending begin; on equal begin the later edit is applied first, so the earlier one lands
    // in front of it and insertions keep the order they were recorded in.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return edits_[a].begin != edits_[b].begin ? edits_[a].begin > edits_[b].begin : a > b;
    });
    std::string out(text);
    size_t limit = out.size();
    for (size_t i : order) {
      const Edit& e = edits_[i];
      // Each edit must end at or before the previous edit's begin; one reaching past it overlaps
      // an applied edit.
      if (e.end > limit) return std::nullopt;  // overlapping edits
      out.replace(e.begin, e.end - e.begin, e.text);
      limit = e.begin;
    }
    if (!appended_.empty()) {
      if (!out.empty() && out.back() != '\n') out += '\n';
      out += appended_;
    }
    return out;
  }

 private:
  bool Add(const toml::table& loaded, std::string_view key, const toml::node& value,
           const std::vector<std::string>& path) {
    const bool root = path.empty();
    if (!BareKey(key)) return false;
    // The new table is nested inside tables along path so the formatter writes it under its full
    // name, appended after the existing text.
    if (IsSection(value)) {
      // A new table goes at the end under its full dotted name.
      if (!std::all_of(path.begin(), path.end(), [](const std::string& part) { return BareKey(part); }))
        return false;
      toml::table nest{{key, value}};
      for (auto part = path.rbegin(); part != path.rend(); ++part) nest = toml::table{{*part, std::move(nest)}};
      std::ostringstream section;
      section << toml::toml_formatter{nest};
      appended_ += '\n';
      appended_ += section.str();
      appended_ += '\n';
      return true;
    }
    // After the table's last own key; else after its header, or, at the
    // root, before the first section.
    uint32_t last_line = 0;
    uint32_t first_section = 0;
    for (const auto& [k, v] : loaded) {
      if (IsSection(v)) {
        const uint32_t line = v.source().begin.line;
        if (line != 0 && (first_section == 0 || line < first_section)) first_section = line;
      } else {
        last_line = std::max(last_line, v.source().end.line);
      }
    }
    size_t at;
    if (last_line != 0) {
      at = lines_.LineEnd(last_line);
    } else if (!root) {
      at = lines_.LineEnd(loaded.source().begin.line);
    } else {
      // A root with no own keys and no sections places the key at the front of appended_, so it
      // stays ahead of any table header appended after it.
      at = first_section != 0 ? lines_.LineStart(first_section) : kEnd;
    }
    if (at == kNone) return false;
    if (at == kEnd) {
      appended_ = std::string(key) + " = " + ValueText(value) + "\n" + appended_;
      return true;
    }
    // An insertion at the very end of text with no final newline gets one first, keeping the new
    // key off the last line.
    const bool unterminated = at == text_.size() && !text_.empty() && text_.back() != '\n';
    std::string line(unterminated ? "\n" : "");
    line.append(key).append(" = ").append(ValueText(value)).append("\n");
    edits_.push_back({at, at, std::move(line)});
    return true;
  }

  // The lines a section and everything under it stand on: its header, its
  // own keys and values, and its sub-tables'. Comments after its last key
  // stay (they may be the next table's).
  static bool SectionLines(const toml::table& table, std::set<uint32_t>& lines) {
    if (table.source().begin.line != 0) lines.insert(table.source().begin.line);
    for (const auto& [key, value] : table) {
      if (IsSection(value)) {
        if (!SectionLines(*value.as_table(), lines)) return false;
        continue;
      }
      const uint32_t first = key.source().begin.line;
      const uint32_t last = value.source().end.line;
      // A key with no line, or a value ending before its key, has no trustworthy span, so the edit
      // gives up.
      if (first == 0 || last < first) return false;
      for (uint32_t line = first; line <= last; ++line) lines.insert(line);
    }
    return true;
  }

  void RemoveLines(const std::set<uint32_t>& lines) { removed_lines_.insert(lines.begin(), lines.end()); }

  // A marker one below kNone, apart from any offset LineIndex returns.
  static constexpr size_t kEnd = kNone - 1;
  std::string_view text_;
  LineIndex lines_;
  std::vector<Edit> edits_;
  std::set<uint32_t> removed_lines_;
  std::string appended_;
};

}  // namespace

std::optional<std::string> EditSettingsText(std::string_view text, const toml::table& loaded,
                                            const toml::table& wanted) {
  Editor editor(text);
  std::vector<std::string> path;
  if (!editor.Table(loaded, wanted, path)) return std::nullopt;
  std::optional<std::string> out = editor.Apply(text);
  if (!out) return std::nullopt;
  // The reparse catches any edit that changed the document's meaning; a parse error throws and
  // also means failure.
  try {
    if (!(toml::parse(*out) == wanted)) return std::nullopt;
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
  return out;
}
