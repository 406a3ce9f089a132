/*
 * Collects names and values for a signature and writes them as canonical text. Add normalises the
 * names, and the ordered map then makes the output independent of the order in which different
 * names were added.
 */
#include "objectstorage/sign_pairs.h"

#include <algorithm>

#include "common/ascii.h"

namespace objectstorage {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string SignEncode(std::string_view text) {
  static constexpr char kHexUpper[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Without the cast, a byte above 0x7F could be negative and index outside the digit table. A
    // space (0x20) becomes "%20".
    unsigned char byte = static_cast<unsigned char>(c);
    if (IsUnreserved(byte)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHexUpper[byte >> 4]);
      out.push_back(kHexUpper[byte & 0x0f]);
    }
  }
  return out;
}

void SignPairs::Add(std::string_view name, std::string_view value) {
  values_[common::AsciiLower(SignEncode(name))].emplace_back(value);
}

std::string SignPairs::PairsText() const {
  std::string text;
  for (const auto& [key, raw_values] : values_) {
    // Sorts a copy, since the method is const. Values "b" and "a" under "k" give "k=a&k=b", and
    // ListText gives "k;k".
    std::vector<std::string> sorted = raw_values;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& value : sorted) {
      if (!text.empty()) text.push_back('&');
      text += key;
      text.push_back('=');
      text += SignEncode(value);
    }
  }
  return text;
}

std::string SignPairs::ListText() const {
  std::string text;
  for (const auto& [key, raw_values] : values_) {
    for (size_t i = 0; i < raw_values.size(); ++i) {
      if (!text.empty()) text.push_back(';');
      text += key;
    }
  }
  return text;
}

}  // namespace objectstorage
