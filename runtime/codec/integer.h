// Integer and byte-string codecs of the RPC record encoding, and a cursor
// that reads them from one message body.
//
// Unsigned values up to 127 take one byte; larger ones take a count byte
// (minus the number of value bytes, 0xFF for one down to 0xF8 for eight)
// followed by the value bytes, most significant first. Signed values are
// folded into unsigned ones with the sign in bit 0.
#ifndef RUNTIME_CODEC_INTEGER_H_
#define RUNTIME_CODEC_INTEGER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

namespace runtime {

// Status kind of every failure to read the record encoding.
inline constexpr char kWireError[] = "WireError";

// Appends `value` in its shortest form.
void AppendUnsigned(uint64_t value, std::string* out);

// Appends `value` folded as 2i (i >= 0) or 2(-i - 1) + 1 (i < 0).
void AppendSigned(int64_t value, std::string* out);

// Appends a length-prefixed byte string.
void AppendBytes(std::string_view bytes, std::string* out);

// The number of value bytes that follow the first byte `first` of an
// unsigned integer: 0 when `first` is the value itself, 1 to 8 for a count
// byte, and -1 for a count byte that announces more than eight bytes.
int UnsignedTailLength(uint8_t first);

// Undoes the sign folding of AppendSigned.
int64_t UnfoldSigned(uint64_t folded);

// Reads values from one message body. Every read checks what is left of the
// body and fails (kind kWireError) rather than reading past it.
class WireCursor {
 public:
  explicit WireCursor(std::string_view data) : data_(data) {}

  size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ == data_.size(); }

  common::Status ReadByte(uint8_t* value);
  // Accepts leading zero bytes after the count byte.
  common::Status ReadUnsigned(uint64_t* value);
  common::Status ReadSigned(int64_t* value);
  // An unsigned count of items that each take at least one byte: refused
  // when larger than what is left of the body.
  common::Status ReadCount(uint64_t* count);
  common::Status ReadBytes(std::string* value);
  common::Status SkipBytes();

 private:
  common::Status ReadLength(uint64_t* length);

  std::string_view data_;
  size_t pos_ = 0;
};

}  // namespace runtime

#endif  // RUNTIME_CODEC_INTEGER_H_
