#include "runtime/codec/stream.h"

#include <algorithm>
#include <cstring>

#include "runtime/codec/integer.h"

namespace runtime {
namespace {

// Bodies grow in steps of this size as their bytes arrive, so a peer that
// announces a large message without sending it does not get it allocated.
constexpr size_t kBodyStep = 64 * 1024;

// Lengths from here on are refused as bad counts.
constexpr uint64_t kBadCount = uint64_t{1} << 33;

}  // namespace

long StringSource::Read(char* buffer, size_t size) {
  size_t n = std::min(size, data_.size());
  std::memcpy(buffer, data_.data(), n);
  data_.remove_prefix(n);
  return static_cast<long>(n);
}

void AppendMessage(std::string_view body, std::string* out) {
  AppendUnsigned(body.size(), out);
  out->append(body);
}

common::Status MessageReader::Next(std::string* body, uint64_t max_bytes) {
  if (!failure_.ok()) return failure_;
  common::Status status = NextUnchecked(body, max_bytes);
  if (!status.ok()) failure_ = status;
  return status;
}

common::Status MessageReader::NextUnchecked(std::string* body, uint64_t max_bytes) {
  body->clear();
  uint8_t first = 0;
  if (!ReadByte(&first)) {
    if (read_failed_) return common::Status::Error(kWireError, "reading the connection failed");
    return common::Status::Error(kEndOfStream, "end of stream");
  }
  if (gate_ != nullptr) gate_->MessageStarted();
  const common::Status cut = common::Status::Error(kWireError, "stream ended inside a message");
  int tail = UnsignedTailLength(first);
  if (tail < 0) {
    return common::Status::Error(kWireError,
                                 "message length count byte announces more than 8 bytes");
  }
  uint64_t length = first;
  if (tail > 0) {
    length = 0;
    for (int i = 0; i < tail; ++i) {
      uint8_t byte = 0;
      if (!ReadByte(&byte)) return cut;
      length = (length << 8) | byte;
    }
  }
  if (length >= kBadCount) {
    return common::Status::Error(kWireError, "bad message length " + std::to_string(length));
  }
  const uint64_t limit = std::min(max_bytes, kMaxMessageBytes);
  if (length > limit) {
    return common::Status::Error(kWireError, "message of " + std::to_string(length) +
                                                 " bytes exceeds the limit of " +
                                                 std::to_string(limit) + " bytes");
  }
  if (gate_ != nullptr && !gate_->AdmitBody(length)) {
    return common::Status::Error(kWireError, "the connection is closing");
  }
  // Admitted: the body's memory is taken at once and exactly (growing it
  // step by step would leave up to twice its size reserved). Pages are
  // touched only as bytes arrive.
  if (gate_ != nullptr) body->reserve(length);
  while (body->size() < length) {
    size_t old_size = body->size();
    size_t step = std::min<uint64_t>(length - old_size, kBodyStep);
    body->resize(old_size + step);
    if (!ReadFull(body->data() + old_size, step)) return cut;
  }
  if (gate_ != nullptr) gate_->MessageEnded();
  return {};
}

void MessageReader::Discard(std::string* body) {
  std::string().swap(*body);
  if (gate_ != nullptr) gate_->MessagesReleased();
}

bool MessageReader::ReadByte(uint8_t* byte) {
  if (start_ == end_ && !Fill()) return false;
  *byte = static_cast<uint8_t>(buffer_[start_++]);
  return true;
}

bool MessageReader::ReadFull(char* out, size_t size) {
  while (size > 0) {
    if (start_ == end_ && !Fill()) return false;
    size_t n = std::min(size, end_ - start_);
    std::memcpy(out, buffer_ + start_, n);
    start_ += n;
    out += n;
    size -= n;
  }
  return true;
}

bool MessageReader::Fill() {
  if (read_failed_) return false;
  long n = source_->Read(buffer_, sizeof(buffer_));
  if (n <= 0) {
    read_failed_ = n < 0;
    return false;
  }
  start_ = 0;
  end_ = static_cast<size_t>(n);
  return true;
}

}  // namespace runtime
