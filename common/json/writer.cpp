/*
 * Appends text and integers to the caller's string as JSON tokens. A byte table separates what can
 * be copied as is from what needs a look, so the string writer copies whole runs at once and
 * handles singly only the byte or sequence that ends a run.
 */
#include "common/json/writer.h"

#include <array>
#include <charconv>

#include "common/utf8.h"

namespace common::json {
namespace {

// Bytes written as they are; all others need a look: escapes, and bytes of
// 0x80 and above, which must form valid UTF-8 and may start U+2028/U+2029.
constexpr std::array<bool, 256> kVerbatim = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = true;
  table['"'] = table['\\'] = table['<'] = table['>'] = table['&'] = false;
  return table;
}();

void AppendAsciiEscape(unsigned char c, std::string* out) {
  switch (c) {
    case '"': out->append("\\\""); return;
    case '\\': out->append("\\\\"); return;
    case '\n': out->append("\\n"); return;
    case '\r': out->append("\\r"); return;
    case '\t': out->append("\\t"); return;
    default: {
      static constexpr char kHexDigits[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
      out->append(escape, sizeof escape);
    }
  }
}

}  // namespace

void Writer::String(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  out_->push_back('"');
  const unsigned char* run_start = p;
  while (p < end) {
    if (kVerbatim[*p]) {
      ++p;
      continue;
    }
    // Flushes the pending run first to keep the input's order; it is empty between adjacent
    // escapes.
    out_->append(reinterpret_cast<const char*>(run_start), p - run_start);
    if (*p < 0x80) {
      AppendAsciiEscape(*p, out_);
      ++p;
    } else {
      const int length = Utf8SequenceLength(p, end);
      if (length == 0) {
        out_->append("\\ufffd");
        // Advances one byte only, so a valid character right after a bad byte is kept.
        ++p;
      } else if (length == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
        // Line and paragraph separators end lines in JavaScript.
        out_->append(p[2] == 0xA8 ? "\\u2028" : "\\u2029");
        p += 3;
      } else {
        out_->append(reinterpret_cast<const char*>(p), length);
        p += length;
      }
    }
    run_start = p;
  }
  out_->append(reinterpret_cast<const char*>(run_start), p - run_start);
  out_->push_back('"');
}

void Writer::Int(int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars always has room.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_->append(buffer, result.ptr);
}

}  // namespace common::json
