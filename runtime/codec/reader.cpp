/*
 * Turns a stream of messages into local records, or walks over values nobody wants. NextValue
 * stores type definitions until a value message arrives, NextTypedValue resolves its type, and
 * then DecodeStruct or SkipValue follows the wire definition through one cursor over that message.
 * Definitions and field matches stay for the life of the reader and share one byte budget, so
 * later values can use types sent earlier. Values must be read in stream order, because a
 * definition is sent only once.
 */
#include "runtime/codec/reader.h"

#include <algorithm>
#include <limits>

namespace runtime {
namespace {

common::Status Unreadable(std::string message) {
  return common::Status::Error(kWireError, std::move(message));
}

std::string DescribeTypeId(int64_t id) {
  switch (id) {
    case kBoolTypeId: return "boolean";
    case kIntTypeId: return "signed integer";
    case kUintTypeId: return "unsigned integer";
    case kFloatTypeId: return "floating-point number";
    case kBytesTypeId: return "byte string";
    case kTextTypeId: return "text";
    case kComplexTypeId: return "complex number";
    case kInterfaceTypeId: return "interface value";
    default: return "type " + std::to_string(id);
  }
}

common::Status Mismatch(std::string_view field, int64_t wire_id) {
  return Unreadable("type mismatch: field \"" + std::string(field) + "\" cannot be decoded from " +
                    DescribeTypeId(wire_id));
}

common::Status UnknownTypeId(int64_t id) {
  return Unreadable("unknown type id " + std::to_string(id));
}

common::Status TooDeep() {
  return Unreadable("value nested more than " + std::to_string(kMaxValueDepth) + " levels deep");
}

common::Status ExtraBytes() { return Unreadable("value does not fill its message"); }

// A node of the match table, as allocated: its key, vector and tree links
// (the vector's block is counted apart).
const size_t kMatchEntryBytes =
    AllocatedBytes(2 * sizeof(void*) + sizeof(std::vector<int>) + 4 * sizeof(void*));

common::Status DefinitionsExceedBudget() {
  return Unreadable("type definitions exceed " + std::to_string(kMaxDefinitionBytes) +
                    " bytes on this connection");
}

}  // namespace

common::Status WireReader::NextTypedValue(std::string* body, int64_t* type_id, size_t* value_offset,
                                          const Definition** record_type,
                                          uint64_t max_message_bytes) {
  if (common::Status s = NextValue(body, type_id, value_offset, max_message_bytes); !s.ok()) {
    return s;
  }
  // Only an id that is neither defined nor basic is refused here. A defined list or map yields a
  // null record type just as a basic type does, since both travel differently from a record at the
  // top level.
  const Definition* wire = Lookup(*type_id);
  if (wire == nullptr && !IsBasicTypeId(*type_id)) return UnknownTypeId(*type_id);
  *record_type = wire != nullptr && wire->kind == Definition::Kind::kStruct ? wire : nullptr;
  return common::Status();
}

common::Status WireReader::Read(const RecordType& type, void* record, uint64_t max_message_bytes) {
  std::string body;
  int64_t id;
  size_t offset;
  const Definition* wire;
  if (common::Status s = NextTypedValue(&body, &id, &offset, &wire, max_message_bytes); !s.ok()) {
    return s;
  }
  if (wire == nullptr) {
    return Unreadable("type mismatch: a record cannot be decoded from " + DescribeTypeId(id));
  }
  // The cursor only borrows body, so body must stay alive and unchanged until decoding ends.
  WireCursor cursor(std::string_view(body).substr(offset));
  // Fields are written as they are met, so a failure can leave the record partly filled.
  if (common::Status s = DecodeStruct(&cursor, *wire, type, record, 0); !s.ok()) return s;
  return cursor.at_end() ? common::Status() : ExtraBytes();
}

common::Status WireReader::Skip() {
  std::string body;
  int64_t id;
  size_t offset;
  const Definition* wire;
  if (common::Status s = NextTypedValue(&body, &id, &offset, &wire, kMaxMessageBytes); !s.ok()) {
    return s;
  }
  WireCursor cursor(std::string_view(body).substr(offset));
  if (wire == nullptr) {
    // A value that is not a record travels after a single 0 byte.
    uint8_t zero;
    if (common::Status s = cursor.ReadByte(&zero); !s.ok()) return s;
    if (zero != 0) return Unreadable("missing 0 byte before a value that is not a record");
  }
  // The value is walked by its type rather than dropped with its message, so a malformed value is
  // still reported.
  if (common::Status s = SkipValue(&cursor, id, 0); !s.ok()) return s;
  return cursor.at_end() ? common::Status() : ExtraBytes();
}

common::Status WireReader::NextValue(std::string* body, int64_t* type_id, size_t* value_offset,
                                     uint64_t max_message_bytes) {
  // Any failure ends the value where it is found: the messages after it are
  // left for whatever the caller reads next.
  for (bool first = true;; first = false) {
    if (common::Status s = messages_.Next(body, max_message_bytes); !s.ok()) {
      // An end of stream is clean only before the first message. Once a definition has been read,
      // a value is owed, and the same condition becomes a wire error.
      if (!first && s.kind() == kEndOfStream) return Unreadable("stream ended inside a value");
      return s;
    }
    if (body->empty()) return Unreadable("empty message: a message must hold a type id");
    WireCursor cursor(*body);
    int64_t id;
    if (common::Status s = cursor.ReadSigned(&id); !s.ok()) return s;
    // The sign of the id tells the two kinds of message apart. A message starting with FF 81 holds
    // id -65 and defines type 65; one starting with 02 holds id 1 and carries a value, which
    // begins at offset 1.
    if (id >= 0) {
      *type_id = id;
      *value_offset = body->size() - cursor.remaining();
      return {};
    }
    // The lowest id accepted is -2147483647. Checking before the negation below also keeps the
    // smallest int64_t, which has no positive counterpart, from being negated.
    if (id < -int64_t{std::numeric_limits<int32_t>::max()}) {
      return Unreadable("type id " + std::to_string(id) + " out of range");
    }
    if (common::Status s = StoreDefinition(-id, &cursor, body->size()); !s.ok()) return s;
    // Stored: its message is no longer held, and its memory is given back
    // at once rather than when the value arrives, however long that takes.
    messages_.Discard(body);
  }
}

common::Status WireReader::StoreDefinition(int64_t id, WireCursor* cursor, size_t message_bytes) {
  // Lookup searches stored definitions first, so a reserved id stored here would take precedence
  // over a predefined definition of the same id.
  if (id < kFirstDefinedTypeId) {
    return Unreadable("type id " + std::to_string(id) + " cannot be defined on the stream");
  }
  // A definition cannot be replaced: matches_ refers to it by address, and its stored matches
  // describe the fields it had when they were made.
  if (definitions_.count(id) != 0) {
    return Unreadable("duplicate definition of type id " + std::to_string(id));
  }
  // A definition is charged at least the size of its message, so a message
  // larger than what is left of the budget is refused before it is decoded;
  // that also keeps what the decoding allocates small.
  if (message_bytes > kMaxDefinitionBytes - definition_bytes_) return DefinitionsExceedBudget();
  // A definition is itself a record value, so it goes through the same DecodeStruct as ordinary
  // values, with the predefined wire type on one side and WireType as the local record.
  WireType wire;
  if (common::Status s = DecodeStruct(cursor, *PredefinedDefinition(kWireTypeId),
                                      WireType::WireRecord(), &wire, 0);
      !s.ok()) {
    return s;
  }
  if (!cursor->at_end()) return Unreadable("type definition does not fill its message");
  common::Result<Definition> definition = DefinitionFromWire(std::move(wire));
  if (!definition.ok()) return definition.status();
  // The larger cost is charged: a 40-byte message that decodes to 900 bytes counts as 900. The
  // budget is compared again because decoding may itself have stored and charged field matches.
  // The subtraction cannot wrap, as definition_bytes_ grows only after such a comparison.
  const size_t footprint = std::max(DecodedBytes(*definition), message_bytes);
  if (footprint > kMaxDefinitionBytes - definition_bytes_) return DefinitionsExceedBudget();
  definition_bytes_ += footprint;
  definitions_.emplace(id, std::move(definition).value());
  return {};
}

// The returned pointer stays valid while other definitions are added, because unordered_map does
// not move its elements when it rehashes and nothing here erases them. The keys of matches_ depend
// on that.
const Definition* WireReader::Lookup(int64_t id) const {
  auto it = definitions_.find(id);
  return it != definitions_.end() ? &it->second : PredefinedDefinition(id);
}

// Names are compared once for each pair of wire definition and local record, and later values
// reuse the result. Sent fields A, B, C against local fields C, A give 1, -1, 0.
common::Result<const std::vector<int>*> WireReader::FieldMatch(const Definition& wire,
                                                               const RecordType& local) {
  auto key = std::make_pair(&wire, &local);
  auto it = matches_.find(key);
  if (it == matches_.end()) {
    std::vector<int> match(wire.fields.size(), -1);
    bool any = false;
    for (size_t w = 0; w < wire.fields.size(); ++w) {
      for (size_t l = 0; l < local.fields.size(); ++l) {
        if (wire.fields[w].Name == local.fields[l].name) {
          match[w] = static_cast<int>(l);
          any = true;
          break;
        }
      }
    }
    // A record without fields on either side is let through, which is what allows the empty ping
    // and reply records to decode.
    if (!any && !wire.fields.empty() && !local.fields.empty()) {
      return Unreadable("type mismatch: no field of the sent type \"" + wire.name +
                        "\" matches a field of the local record \"" + std::string(local.name) +
                        "\"");
    }
    // The match is kept as long as the definition and counts against the
    // same budget.
    const size_t match_bytes = kMatchEntryBytes + AllocatedBytes(match.size() * sizeof(int));
    if (match_bytes > kMaxDefinitionBytes - definition_bytes_) return DefinitionsExceedBudget();
    definition_bytes_ += match_bytes;
    it = matches_.emplace(key, std::move(match)).first;
  }
  // Nested records can add matches while an outer DecodeStruct still uses its own. A std::map
  // keeps its elements in place on insertion, so the outer pointer remains valid.
  return &it->second;
}

// Follows the sender's field order, not the local one. Each field is preceded by its distance from
// the previous field sent, and a distance of 0 ends the record, so omitted fields cost nothing and
// leave their members untouched.
common::Status WireReader::DecodeStruct(WireCursor* cursor, const Definition& wire,
                                        const RecordType& local, void* record, int depth) {
  if (depth > kMaxValueDepth) return TooDeep();
  common::Result<const std::vector<int>*> match = FieldMatch(wire, local);
  if (!match.ok()) return match.status();
  size_t next = 0;  // number of the first field a delta of 1 selects
  for (;;) {
    uint64_t delta;
    if (common::Status s = cursor->ReadUnsigned(&delta); !s.ok()) return s;
    if (delta == 0) return {};
    // With four fields and next at 2, a delta of 2 selects index 3 and a delta of 3 is refused.
    // Subtracting on this side avoids the overflow that next + delta could have with a huge delta.
    if (delta > wire.fields.size() - next) {
      return Unreadable("field delta " + std::to_string(delta) + " runs past the last field of \"" +
                        wire.name + "\"");
    }
    size_t index = next + delta - 1;
    next = index + 1;
    int local_index = (**match)[index];
    // An unmatched field must still be walked by its wire type, since nothing else tells where the
    // next delta starts. DecodeField gets the current depth because it adds a level itself when it
    // enters a record.
    common::Status s = local_index < 0 ? SkipValue(cursor, wire.fields[index].Id, depth + 1)
                                       : DecodeField(cursor, wire.fields[index].Id,
                                                     local.fields[local_index], record, depth);
    if (!s.ok()) return s;
  }
}

common::Status WireReader::DecodeField(WireCursor* cursor, int64_t wire_id, const FieldSpec& field,
                                       void* record, int depth) {
  void* member = field.mutable_member(record);
  // Wire types must agree exactly; an unsigned integer sent for a signed field is refused, not
  // converted. The check comes before the read, so a value of another type is not misread as this
  // one.
  auto expect = [&](int64_t id) {
    return wire_id == id ? common::Status() : Mismatch(field.name, wire_id);
  };
  switch (field.kind) {
    case FieldKind::kBool: {
      uint64_t value;
      common::Status s = expect(kBoolTypeId);
      if (s.ok()) s = cursor->ReadUnsigned(&value);
      if (s.ok()) *static_cast<bool*>(member) = value != 0;
      return s;
    }
    case FieldKind::kInt32:
    case FieldKind::kInt64: {
      int64_t value;
      common::Status s = expect(kIntTypeId);
      if (s.ok()) s = cursor->ReadSigned(&value);
      if (!s.ok()) return s;
      // Both widths share one signed wire type, so the type check cannot catch a value too large
      // for 32 bits. 2147483648 is refused for an int32_t member instead of being cut to a
      // negative number.
      if (field.kind == FieldKind::kInt64) {
        *static_cast<int64_t*>(member) = value;
      } else if (value < std::numeric_limits<int32_t>::min() ||
                 value > std::numeric_limits<int32_t>::max()) {
        return Unreadable("value for \"" + std::string(field.name) + "\" out of range");
      } else {
        *static_cast<int32_t*>(member) = static_cast<int32_t>(value);
      }
      return {};
    }
    case FieldKind::kUint64: {
      common::Status s = expect(kUintTypeId);
      return s.ok() ? cursor->ReadUnsigned(static_cast<uint64_t*>(member)) : s;
    }
    case FieldKind::kBytes:
    case FieldKind::kText: {
      common::Status s = expect(field.kind == FieldKind::kBytes ? kBytesTypeId : kTextTypeId);
      return s.ok() ? cursor->ReadBytes(static_cast<std::string*>(member)) : s;
    }
    case FieldKind::kRecord:
    case FieldKind::kOptionalRecord: {
      const Definition* wire = Lookup(wire_id);
      // Separates an id the stream never defined from a known type of the wrong kind, so that the
      // error names the actual cause.
      if (wire == nullptr && !IsBasicTypeId(wire_id)) return UnknownTypeId(wire_id);
      if (wire == nullptr || wire->kind != Definition::Kind::kStruct) {
        return Mismatch(field.name, wire_id);
      }
      const RecordType& nested = field.nested();
      // An optional member is given its record as soon as the field appears, before its contents
      // are decoded, so even an empty record sent by the peer leaves the member set.
      void* target = field.kind == FieldKind::kRecord ? member : nested.optional_emplace(member);
      return DecodeStruct(cursor, *wire, nested, target, depth + 1);
    }
    case FieldKind::kRecordList: {
      const Definition* list = Lookup(wire_id);
      if (list == nullptr && !IsBasicTypeId(wire_id)) return UnknownTypeId(wire_id);
      if (list == nullptr || list->kind != Definition::Kind::kSlice) {
        return Mismatch(field.name, wire_id);
      }
      // StoreDefinition does not check the ids a definition refers to, so the element type may
      // turn out to be undefined and has to be resolved at each use.
      const Definition* element = Lookup(list->elem);
      if (element == nullptr && !IsBasicTypeId(list->elem)) return UnknownTypeId(list->elem);
      if (element == nullptr || element->kind != Definition::Kind::kStruct) {
        return Mismatch(field.name, wire_id);
      }
      uint64_t count;
      if (common::Status s = cursor->ReadCount(&count); !s.ok()) return s;
      // ReadCount already limits count to the bytes left, but an element can be a single 0 byte on
      // the wire and a whole record in memory. This second limit bounds that growth.
      if (count > kMaxListElements) {
        return Unreadable("list \"" + std::string(field.name) + "\" has more than " +
                          std::to_string(kMaxListElements) + " elements");
      }
      const RecordType& nested = field.nested();
      for (uint64_t i = 0; i < count; ++i) {
        // Each element is appended first and decoded in place. The pointer is used only until the
        // next append, which may move the elements.
        common::Status s =
            DecodeStruct(cursor, *element, nested, nested.list_append(member), depth + 1);
        if (!s.ok()) return s;
      }
      return {};
    }
  }
  return Mismatch(field.name, wire_id);
}

// Advances past one value without storing it, yet checks its structure as it goes. Recursion
// follows the peer's definitions, which may refer to themselves, so the depth limit is what stops
// endless nesting.
common::Status WireReader::SkipValue(WireCursor* cursor, int64_t wire_id, int depth) {
  if (depth > kMaxValueDepth) return TooDeep();
  uint64_t ignored;
  switch (wire_id) {
    case kBoolTypeId:
    case kIntTypeId:
    case kUintTypeId:
    // These four types each occupy one unsigned integer on the wire, so there is no need to undo
    // sign folding or rebuild the number.
    case kFloatTypeId: return cursor->ReadUnsigned(&ignored);
    case kComplexTypeId: {
      common::Status s = cursor->ReadUnsigned(&ignored);
      return s.ok() ? cursor->ReadUnsigned(&ignored) : s;
    }
    case kBytesTypeId:
    case kTextTypeId: return cursor->SkipBytes();
    // Refusing here fails the whole message, even when the interface value sits in a field the
    // local record does not have.
    case kInterfaceTypeId: return Unreadable("interface values are not supported");
    default: break;
  }
  const Definition* wire = Lookup(wire_id);
  if (wire == nullptr) return UnknownTypeId(wire_id);
  switch (wire->kind) {
    case Definition::Kind::kStruct: {
      size_t next = 0;
      for (;;) {
        uint64_t delta;
        if (common::Status s = cursor->ReadUnsigned(&delta); !s.ok()) return s;
        if (delta == 0) return {};
        // The same delta rules as in DecodeStruct; the two loops must stay in step, or skipping
        // would lose its place in the message.
        if (delta > wire->fields.size() - next) {
          return Unreadable("field delta " + std::to_string(delta) +
                            " runs past the last field of \"" + wire->name + "\"");
        }
        size_t index = next + delta - 1;
        next = index + 1;
        if (common::Status s = SkipValue(cursor, wire->fields[index].Id, depth + 1); !s.ok()) {
          return s;
        }
      }
    }
    case Definition::Kind::kSlice:
    case Definition::Kind::kArray:
    case Definition::Kind::kMap: {
      uint64_t count;
      // Each element takes at least one byte, as even an empty record has its closing 0, so the
      // loop is bounded by the message. No element limit is needed because nothing is stored.
      if (common::Status s = cursor->ReadCount(&count); !s.ok()) return s;
      // An array's length is part of its type, so an array type of length 3 followed by a count of
      // 2 is refused.
      if (wire->kind == Definition::Kind::kArray && count != static_cast<uint64_t>(wire->len)) {
        return Unreadable("array of " + std::to_string(count) + " elements, its type says " +
                          std::to_string(wire->len));
      }
      for (uint64_t i = 0; i < count; ++i) {
        // Map entries travel as key then value, so each pass reads two values where a list or
        // array reads one.
        if (wire->kind == Definition::Kind::kMap) {
          if (common::Status s = SkipValue(cursor, wire->key, depth + 1); !s.ok()) return s;
        }
        if (common::Status s = SkipValue(cursor, wire->elem, depth + 1); !s.ok()) return s;
      }
      return {};
    }
    // The contents have a format of their own, but their length comes first, so they can be passed
    // over unread.
    case Definition::Kind::kSelfEncoding: return cursor->SkipBytes();
  }
  return UnknownTypeId(wire_id);
}

}  // namespace runtime
