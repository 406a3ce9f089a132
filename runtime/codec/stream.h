// Byte streams and the message framing of the RPC record encoding: each
// message is an unsigned length followed by exactly that many bytes.
#ifndef RUNTIME_CODEC_STREAM_H_
#define RUNTIME_CODEC_STREAM_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"

namespace runtime {

// Status kind of a stream that ended cleanly before the first byte of a
// message: the normal end of a connection.
inline constexpr char kEndOfStream[] = "EndOfStream";

// Bytes of reading and writing buffers on a connection.
inline constexpr size_t kStreamBufferBytes = 4096;

// Largest message body accepted or written. Lengths of 2^33 or more are
// refused as bad counts; lengths between this ceiling and 2^33 are refused
// as too large, so that a peer cannot make the process hold gigabytes. An
// invocation's payload is at most a few megabytes (the host's own limit for
// a synchronous invocation is 6 MB; a rule-evaluation event is a few KB),
// so 16 MiB leaves a wide margin.
inline constexpr uint64_t kMaxMessageBytes = uint64_t{16} << 20;

// Where a connection's bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` (> 0) bytes into `buffer`. Returns the number read,
  // 0 at the end of the stream, or -1 when reading failed.
  virtual long Read(char* buffer, size_t size) = 0;
  // From now on, a Read that would still wait at `deadline` fails (returns
  // -1) instead; nullopt: reads wait as long as it takes. Sources that
  // never wait ignore it.
  virtual void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {}
  // Cuts the stream off for good: a Read waiting now returns at once, and
  // every later one fails. Unlike the other members, it may be called from
  // any thread. Sources that never wait may ignore it.
  virtual void CutOff() {}
};

// What a connection does around each message read from its stream: it may
// bound the time a message takes to arrive and the memory messages hold.
// Called by the reading thread.
class MessageGate {
 public:
  virtual ~MessageGate() = default;
  // The first byte of a message has arrived.
  virtual void MessageStarted() {}
  // The message's length is known (`bytes`), its body not yet read into
  // memory. May wait until the memory may be taken; false refuses the
  // message (the connection is closing), which fails the read.
  virtual bool AdmitBody(uint64_t bytes) { return true; }
  // The message has been read whole.
  virtual void MessageEnded() {}
  // The messages read so far are no longer held (a definition, once
  // stored): the memory admitted for them may be given back.
  virtual void MessagesReleased() {}
};

// Where a connection's bytes go. Implementations are used under the
// connection's send lock and need no locking of their own.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of `bytes` (one whole response); false when the peer is
  // gone or, for sinks with a time limit, has not taken them in time.
  virtual bool Write(std::string_view bytes) = 0;
  // Ends the connection in both directions, so that its reader stops.
  virtual void Close() {}
};

// A ByteSource over bytes held in memory (tests, fuzzing).
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string_view data) : data_(data) {}
  long Read(char* buffer, size_t size) override;

 private:
  std::string_view data_;
};

// Appends one message holding `body` to *out.
void AppendMessage(std::string_view body, std::string* out);

// Splits a byte stream into messages, reading through a 4096-byte buffer.
// A failure (stream cut inside a message, bad or oversized length, read
// error) is sticky: every later call returns it again, because the stream
// has lost its framing.
class MessageReader {
 public:
  // `gate` (optional) must outlive the reader.
  explicit MessageReader(ByteSource* source, MessageGate* gate = nullptr)
      : source_(source), gate_(gate) {}
  MessageReader(const MessageReader&) = delete;
  MessageReader& operator=(const MessageReader&) = delete;

  // Reads the next message body into *body. Returns kind kEndOfStream when
  // the stream ends before its first byte, kind kWireError otherwise. A
  // message longer than `max_bytes` (at most kMaxMessageBytes) is refused
  // before its body is read.
  common::Status Next(std::string* body, uint64_t max_bytes = kMaxMessageBytes);

  // Frees *body, which holds the last message read and no other, and tells
  // the gate that the messages read are no longer held.
  void Discard(std::string* body);

  // Whether bytes read from the source wait in the buffer, so that the next
  // Next may not need the source at all.
  bool HasBufferedBytes() const { return start_ < end_; }

 private:
  common::Status NextUnchecked(std::string* body, uint64_t max_bytes);
  // Reads one byte; false at end of stream or on a read failure.
  bool ReadByte(uint8_t* byte);
  // Reads exactly `size` bytes; false when the stream ends first.
  bool ReadFull(char* out, size_t size);
  bool Fill();

  ByteSource* source_;
  MessageGate* gate_;
  char buffer_[kStreamBufferBytes];
  size_t start_ = 0;
  size_t end_ = 0;
  bool read_failed_ = false;
  common::Status failure_;
};

}  // namespace runtime

#endif  // RUNTIME_CODEC_STREAM_H_
