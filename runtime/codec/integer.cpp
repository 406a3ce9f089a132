/*
 * Encoding appends to a caller's string and has no failure path, while decoding moves one position
 * through a borrowed view and reports shortage as a status. Signed values and byte strings are
 * both built on the unsigned form, so a change to AppendUnsigned must be matched in
 * UnsignedTailLength and ReadUnsigned. A failed read may already have moved the cursor past a
 * first byte or a length, so a caller cannot retry from the same place.
 */
#include "runtime/codec/integer.h"

namespace runtime {
namespace {

common::Status Truncated() {
  return common::Status::Error(kWireError, "unexpected end of message");
}

}  // namespace

void AppendUnsigned(uint64_t value, std::string* out) {
  if (value <= 0x7F) {
    out->push_back(static_cast<char>(value));
    return;
  }
  char bytes[8];
  int count = 0;
  for (uint64_t rest = value; rest != 0; rest >>= 8) {
    bytes[7 - count] = static_cast<char>(rest & 0xFF);
    ++count;
  }
  // 300 is 0x012C, so count is 2 and the output is FE 01 2C.
  out->push_back(static_cast<char>(256 - count));
  out->append(bytes + 8 - count, count);
}

void AppendSigned(int64_t value, std::string* out) {
  uint64_t bits = static_cast<uint64_t>(value);
  // Folding 3 gives 6 and -3 gives 5 (~bits is 2). Working on unsigned bits also covers the
  // smallest int64_t, which folds to all ones.
  uint64_t folded = value < 0 ? (~bits << 1) | 1 : bits << 1;
  AppendUnsigned(folded, out);
}

void AppendBytes(std::string_view bytes, std::string* out) {
  AppendUnsigned(bytes.size(), out);
  out->append(bytes);
}

int UnsignedTailLength(uint8_t first) {
  if (first <= 0x7F) return 0;
  int count = 256 - first;
  return count > 8 ? -1 : count;
}

int64_t UnfoldSigned(uint64_t folded) {
  uint64_t magnitude = folded >> 1;
  return static_cast<int64_t>((folded & 1) != 0 ? ~magnitude : magnitude);
}

common::Status WireCursor::ReadByte(uint8_t* value) {
  if (at_end()) return Truncated();
  *value = static_cast<uint8_t>(data_[pos_++]);
  return {};
}

common::Status WireCursor::ReadUnsigned(uint64_t* value) {
  uint8_t first = 0;
  if (common::Status s = ReadByte(&first); !s.ok()) return s;
  int tail = UnsignedTailLength(first);
  if (tail < 0) {
    return common::Status::Error(kWireError, "integer count byte announces more than 8 bytes");
  }
  if (tail == 0) {
    *value = first;
    return {};
  }
  // Checked once for the whole tail, because the loop below indexes data_ without a check of its
  // own.
  if (remaining() < static_cast<size_t>(tail)) return Truncated();
  uint64_t result = 0;
  for (int i = 0; i < tail; ++i) result = (result << 8) | static_cast<uint8_t>(data_[pos_++]);
  *value = result;
  return {};
}

common::Status WireCursor::ReadSigned(int64_t* value) {
  uint64_t folded;
  if (common::Status s = ReadUnsigned(&folded); !s.ok()) return s;
  *value = UnfoldSigned(folded);
  return {};
}

common::Status WireCursor::ReadCount(uint64_t* count) { return ReadLength(count); }

common::Status WireCursor::ReadLength(uint64_t* length) {
  if (common::Status s = ReadUnsigned(length); !s.ok()) return s;
  // The length is compared with what follows it, so the callers can add it to pos_ without passing
  // the end.
  if (*length > remaining()) {
    return common::Status::Error(
        kWireError, "length " + std::to_string(*length) + " runs past the end of the message");
  }
  return {};
}

common::Status WireCursor::ReadBytes(std::string* value) {
  uint64_t length;
  if (common::Status s = ReadLength(&length); !s.ok()) return s;
  value->assign(data_.substr(pos_, length));
  pos_ += length;
  return {};
}

common::Status WireCursor::SkipBytes() {
  uint64_t length;
  if (common::Status s = ReadLength(&length); !s.ok()) return s;
  pos_ += length;
  return {};
}

}  // namespace runtime
