// Small records that exercise every member type the JSON binding supports.
#ifndef TESTS_COMMON_JSON_TEST_RECORDS_H_
#define TESTS_COMMON_JSON_TEST_RECORDS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"

namespace common::json::testing {

struct Item {
  std::string Name;
  int64_t Count = 0;

  // The table is a function-local static: it is built on the first call, thread-safely, and the
  // same object is returned by reference from then on. The other records follow the same pattern.
  static const FieldTable<Item>& JsonFields() {
    static const FieldTable<Item> table{Field<&Item::Name>("Name"), Field<&Item::Count>("Count")};
    return table;
  }
};

// Plain members can't tell a missing key from a default value; the optional ones can. No field
// here passes an Absent mode, which for Reply means that an empty optional is written as null.
struct Sample {
  std::string Text;
  std::string Kind;
  int64_t Number = 0;
  bool Flag = false;
  std::optional<std::string> MaybeText;
  Item Nested;
  std::optional<Item> MaybeNested;
  // std::map keeps its keys sorted and unique, so the output order doesn't depend on the order of
  // insertion.
  std::optional<std::map<std::string, std::string>> Labels;
  std::optional<std::vector<Item>> Items;

  static const FieldTable<Sample>& JsonFields() {
    static const FieldTable<Sample> table{
        Field<&Sample::Text>("Text"),
        Field<&Sample::Kind>("Kind"),
        Field<&Sample::Number>("Number"),
        Field<&Sample::Flag>("Flag"),
        Field<&Sample::MaybeText>("MaybeText"),
        Field<&Sample::Nested>("Nested"),
        Field<&Sample::MaybeNested>("MaybeNested"),
        Field<&Sample::Labels>("Labels"),
        Field<&Sample::Items>("Items"),
    };
    return table;
  }
};

// The shape of a reply record whose fields may all be absent and are left
// out when they are, except one that is always written.
struct Annotation {
  std::optional<std::string> Configuration;
  std::optional<std::string> DesiredValue;
  std::optional<std::string> Operator;
  std::optional<std::string> Property;

  // Absent::kOmit leaves the key out when the optional is empty. An optional holding an empty
  // string still counts as present and is written as "".
  static const FieldTable<Annotation>& JsonFields() {
    static const FieldTable<Annotation> table{
        Field<&Annotation::Configuration>("Configuration", Absent::kOmit),
        Field<&Annotation::DesiredValue>("DesiredValue", Absent::kOmit),
        Field<&Annotation::Operator>("Operator", Absent::kOmit),
        Field<&Annotation::Property>("Property", Absent::kOmit),
    };
    return table;
  }
};

struct Evaluation {
  std::optional<std::string> ComplianceResourceId;
  std::optional<std::string> ComplianceResourceType;
  std::optional<std::string> ComplianceRegion;
  std::optional<std::string> ComplianceType;
  // The type needs its namespace here because the member of the same name hides it inside this
  // class.
  std::optional<testing::Annotation> Annotation;

  static const FieldTable<Evaluation>& JsonFields() {
    static const FieldTable<Evaluation> table{
        Field<&Evaluation::ComplianceResourceId>("ComplianceResourceId", Absent::kOmit),
        Field<&Evaluation::ComplianceResourceType>("ComplianceResourceType", Absent::kOmit),
        Field<&Evaluation::ComplianceRegion>("ComplianceRegion", Absent::kOmit),
        Field<&Evaluation::ComplianceType>("ComplianceType", Absent::kOmit),
        Field<&Evaluation::Annotation>("Annotation", Absent::kOmit),
    };
    return table;
  }
};

struct Request {
  std::optional<std::string> ResultToken;
  // An empty optional drops the key, while one holding an empty vector is written as [].
  std::optional<std::vector<Evaluation>> Evaluations;

  static const FieldTable<Request>& JsonFields() {
    // Keys are written in table order, so ResultToken comes before Evaluations; reordering the
    // entries changes the encoded text.
    static const FieldTable<Request> table{
        Field<&Request::ResultToken>("ResultToken", Absent::kOmit),
        Field<&Request::Evaluations>("Evaluations", Absent::kOmit),
    };
    return table;
  }
};

struct ResponseParams {
  std::optional<std::string> RequestId;

  static const FieldTable<ResponseParams>& JsonFields() {
    static const FieldTable<ResponseParams> table{
        Field<&ResponseParams::RequestId>("RequestId", Absent::kOmit)};
    return table;
  }
};

struct Reply {
  std::optional<ResponseParams> Response;  // always written, null when absent

  static const FieldTable<Reply>& JsonFields() {
    // Without an Absent argument an empty Response is written as null. A ResponseParams that is
    // present but has no RequestId gives {"Response":{}} instead.
    static const FieldTable<Reply> table{Field<&Reply::Response>("Response")};
    return table;
  }
};

}  // namespace common::json::testing

#endif  // TESTS_COMMON_JSON_TEST_RECORDS_H_
