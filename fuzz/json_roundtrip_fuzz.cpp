// The JSON reader on any text, into the records that outside JSON reaches:
// the rule's event (every invocation's payload), Config's PutEvaluations
// records and a record holding every kind of field the binding supports.
//
// For each record, aborts when
// - a text that decodes gives an encoding that does not decode, or whose
//   second encoding differs from the first (encode -> decode -> encode must
//   be stable);
// - an encoding is not well-formed UTF-8 (decoded texts always are, and the
//   writer copies them unchanged);
// - a syntax failure changed the record (a text that is not well formed
//   changes nothing).
// An event that decodes also has its RuleParameters read as the rule's
// policy; aborts when an annotation text made from it is not one line of
// at most 256 bytes, and when a remedy read from "Remediate" is one the
// policy would not accept or does not survive its trip through the set
// request's XML body (encoded, then decoded as the store's reply).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloudapi/config_records.h"
#include "cloudapi/key_service_records.h"
#include "common/json/json.h"
#include "objectstorage/bucket_encryption.h"
#include "rule/annotation.h"
#include "rule/event.h"
#include "rule/judgement.h"
#include "rule/policy.h"
#include "rule/remedy.h"

namespace {

using common::json::Absent;
using common::json::Field;
using common::json::FieldTable;

// Every supported kind of field, nested, as a record other than the event
// would use them.
struct Leaf {
  std::optional<std::string> text;
  std::vector<std::optional<bool>> flags;
  static const FieldTable<Leaf>& JsonFields() {
    static const FieldTable<Leaf> table{Field<&Leaf::text>("text", Absent::kOmit),
                                        Field<&Leaf::flags>("flags")};
    return table;
  }
};

struct AllKinds {
  std::string s;
  int64_t i = 0;
  bool b = false;
  std::optional<int64_t> oi;
  std::vector<std::optional<Leaf>> leaves;
  std::map<std::string, std::vector<int64_t>> lists;
  std::optional<std::map<std::string, std::optional<std::string>>> texts;
  std::optional<Leaf> leaf;
  static const FieldTable<AllKinds>& JsonFields() {
    static const FieldTable<AllKinds> table{
        Field<&AllKinds::s>("s"),
        Field<&AllKinds::i>("Kelvin"),  // matched by a key holding U+212A too
        Field<&AllKinds::b>("bool"),    // and by one holding U+017F
        Field<&AllKinds::oi>("oi", Absent::kOmit),
        Field<&AllKinds::leaves>("leaves"),
        Field<&AllKinds::lists>("lists"),
        Field<&AllKinds::texts>("texts"),
        Field<&AllKinds::leaf>("leaf", Absent::kOmit),
    };
    return table;
  }
};

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates
// or code points above U+10FFFF.
bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t code;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      code = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      code = b & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      code = (code << 6) | (c & 0x3F);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    if (code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

// A record that is not empty, so that a syntax failure that touched it
// would show.
template <class T>
T Prefilled() {
  T record;
  (void)common::json::Decode(R"({"ResultToken":"before","s":"before","Kelvin":7})", &record);
  return record;
}

[[noreturn]] void Fail(const char* what, std::string_view first, std::string_view second) {
  std::fprintf(stderr, "json_roundtrip_fuzz: %s\n  first:  %.*s\n  second: %.*s\n", what,
               static_cast<int>(first.size()), first.data(), static_cast<int>(second.size()),
               second.data());
  std::abort();
}

template <class T>
void RoundTrip(std::string_view text) {
  T record = Prefilled<T>();
  const std::string before = common::json::Encode(record);
  common::Status decoded = common::json::Decode(text, &record);
  if (!decoded.ok()) {
    if (decoded.kind() == common::json::kSyntaxError && common::json::Encode(record) != before) {
      Fail("a syntax failure changed the record", before, common::json::Encode(record));
    }
    return;
  }
  const std::string first = common::json::Encode(record);
  if (!IsUtf8(first)) Fail("the encoding is not UTF-8", first, "");
  T again;
  if (common::Status s = common::json::Decode(first, &again); !s.ok()) {
    Fail("the encoding does not decode", first, s.message());
  }
  const std::string second = common::json::Encode(again);
  if (second != first) Fail("the second encoding differs", first, second);
}

void CheckAnnotationText(const std::string& text) {
  const std::string shown = rule::AnnotationText(text);
  if (shown.size() > rule::kMaxAnnotationBytes || shown.find('\n') != std::string::npos ||
      !IsUtf8(shown)) {
    Fail("an annotation text is not one line of at most 256 bytes", text, shown);
  }
}

// A remedy must be one of the three algorithms, accepted by its policy, and
// read back from its own set request's body exactly as it was set.
void CheckRemedy(const rule::Remedy& remedy, const rule::Policy& policy) {
  if (remedy.algorithm != "AES256" && remedy.algorithm != "SM4" && remedy.algorithm != "KMS") {
    Fail("a remedy names an algorithm the store does not know", remedy.algorithm, "");
  }
  if (!policy.AcceptsAlgorithm(remedy.algorithm)) {
    Fail("a remedy sets an algorithm its policy rejects", remedy.algorithm, "");
  }
  const std::string body = objectstorage::EncodeBucketEncryption(remedy.AsRule());
  objectstorage::BucketEncryptionResult read;
  if (!objectstorage::DecodeBucketEncryption(body, &read).ok() || read.rules.size() != 1 ||
      !read.rules[0].ApplyServerSideEncryptionByDefault ||
      read.rules[0].ApplyServerSideEncryptionByDefault->SSEAlgorithm != remedy.algorithm ||
      read.rules[0].ApplyServerSideEncryptionByDefault->KMSMasterKeyID != remedy.kms_key_id) {
    Fail("a set request's body does not read back as the remedy", remedy.Text(), body);
  }
}

// The event's parameters read as the policy, and the texts an annotated
// evaluation would carry under it.
void ReadEventPolicy(std::string_view text) {
  rule::ClientContext event;
  if (!common::json::Decode(text, &event).ok()) return;
  rule::PolicyReading reading = rule::ReadPolicy(event.RuleParameters);
  const rule::Verdict verdict = reading.policy.ok()
                                    ? rule::JudgeNotQueried("fuzz", *reading.policy)
                                    : rule::JudgeUnusablePolicy(reading.policy.status());
  CheckAnnotationText(verdict.found);
  CheckAnnotationText(verdict.wanted);
  if (reading.policy.ok() && reading.policy->remedy) {
    CheckRemedy(*reading.policy->remedy, *reading.policy);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RoundTrip<rule::ClientContext>(text);
  ReadEventPolicy(text);
  RoundTrip<cloudapi::PutEvaluationsOutput>(text);
  RoundTrip<cloudapi::PutEvaluationsInput>(text);
  RoundTrip<cloudapi::DescribeKeyOutput>(text);
  RoundTrip<AllKinds>(text);
  return 0;
}
