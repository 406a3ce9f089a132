/*
 * Assigns type ids by walking record descriptions and remembering the results in two maps, one for
 * records and one for lists. Both maps are keyed by the address of the description, so a type
 * needs one lasting RecordType object. A lookup that no fixed id settles takes the lock and runs
 * AssignLocked before reading its map.
 */
#include "runtime/codec/type_registry.h"

#include "runtime/codec/definitions.h"

namespace runtime {

std::shared_ptr<TypeRegistry> TypeRegistry::Process() {
  // Never destroyed: connection threads may still use it while the process exits.
  static auto* registry = new std::shared_ptr<TypeRegistry>(std::make_shared<TypeRegistry>());
  return *registry;
}

int64_t TypeRegistry::RecordId(const RecordType& type) {
  if (type.fixed_id != 0) return type.fixed_id;
  std::lock_guard<std::mutex> lock(mu_);
  AssignLocked(type);
  return record_ids_.at(&type);
}

int64_t TypeRegistry::ListId(const RecordType& element) {
  if (element.fixed_id == kFieldTypeId) return kFieldListTypeId;
  std::lock_guard<std::mutex> lock(mu_);
  AssignLocked(element);
  auto [it, inserted] = list_ids_.try_emplace(&element, 0);
  if (inserted) it->second = next_id_++;
  return it->second;
}

// Call with mu_ held. The id is stored before the fields are visited, which ends the recursion on
// types that refer to themselves. From 65 on, a record with a nested record and a list of that
// same record gets 65, the nested one 66 and the list 67.
void TypeRegistry::AssignLocked(const RecordType& type) {
  if (type.fixed_id != 0) return;
  auto [unused, inserted] = record_ids_.try_emplace(&type, next_id_);
  if (!inserted) return;
  ++next_id_;
  for (const FieldSpec& field : type.fields) {
    switch (field.kind) {
      case FieldKind::kRecord:
      case FieldKind::kOptionalRecord: AssignLocked(field.nested()); break;
      case FieldKind::kRecordList: {
        const RecordType& element = field.nested();
        AssignLocked(element);
        if (element.fixed_id == 0 && list_ids_.try_emplace(&element, next_id_).second) ++next_id_;
        break;
      }
      default: break;
    }
  }
}

}  // namespace runtime
