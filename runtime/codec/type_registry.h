// The type ids that this process gives to its own record types.
//
// Ids are handed out by one counter from 65 on, the first time any
// connection needs a type, and a type keeps its id for the life of the
// registry. When a record type is first needed it gets its id before the
// types of its fields, which follow in field order, depth first; a list type
// gets its id after its element type.
#ifndef RUNTIME_CODEC_TYPE_REGISTRY_H_
#define RUNTIME_CODEC_TYPE_REGISTRY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "runtime/codec/definitions.h"
#include "runtime/codec/record.h"

namespace runtime {

// Thread-safe: one lock guards the counter and the tables.
class TypeRegistry {
 public:
  TypeRegistry() = default;
  TypeRegistry(const TypeRegistry&) = delete;
  TypeRegistry& operator=(const TypeRegistry&) = delete;

  // The registry shared by every connection of the process.
  static std::shared_ptr<TypeRegistry> Process();

  // The id of `type`, assigning ids to it and the types it refers to on
  // first use. Predefined record types keep their fixed id.
  int64_t RecordId(const RecordType& type);

  // The id of the list type whose element is `element`.
  int64_t ListId(const RecordType& element);

 private:
  void AssignLocked(const RecordType& type);

  std::mutex mu_;
  int64_t next_id_ = kFirstAssignedTypeId;
  std::map<const RecordType*, int64_t> record_ids_;
  std::map<const RecordType*, int64_t> list_ids_;
};

}  // namespace runtime

#endif  // RUNTIME_CODEC_TYPE_REGISTRY_H_
