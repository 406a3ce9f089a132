// Writes values in the RPC record encoding on one connection, preceded by
// the definitions of their types that the connection has not seen yet.
#ifndef RUNTIME_CODEC_WRITER_H_
#define RUNTIME_CODEC_WRITER_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "runtime/codec/record.h"
#include "runtime/codec/type_registry.h"

namespace runtime {

struct WireType;

// Not thread-safe: a connection uses it under its send lock.
class WireWriter {
 public:
  explicit WireWriter(std::shared_ptr<TypeRegistry> registry) : registry_(std::move(registry)) {}

  // Appends to *out one message per definition this connection still needs
  // (the record's own first, then its fields' types in field order, depth
  // first; a list's definition before its element's), then the value
  // message of `record`, which must be of type `type`.
  void Append(const RecordType& type, const void* record, std::string* out);

  template <class R>
  void Append(const R& record, std::string* out) {
    Append(R::WireRecord(), &record, out);
  }

 private:
  void AppendDefinitions(const RecordType& type, std::string* out);
  void AppendListDefinitions(const RecordType& element, std::string* out);
  void AppendDefinition(int64_t id, const WireType& definition, std::string* out);
  int64_t FieldTypeId(const FieldSpec& field);

  std::shared_ptr<TypeRegistry> registry_;
  std::set<int64_t> defined_;
};

// Appends the field sequence of `record` and its closing 0 (no type id);
// zero fields are left out, nested records always written.
void AppendRecordFields(const RecordType& type, const void* record, std::string* out);

}  // namespace runtime

#endif  // RUNTIME_CODEC_WRITER_H_
