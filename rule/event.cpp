/*
 * Maps the event's records to JSON: each table pairs a key with the member that holds its value.
 * The tables nest as the records do, from ClientContext through InvokingEvent and
 * ConfigurationItem to Tag, so one decode or encode of the outer record reaches them all. Each
 * table is a function-local static, built on first use and returned by reference for later calls
 * to share.
 */
#include "rule/event.h"

namespace rule {

using common::json::Field;
using common::json::FieldTable;

const FieldTable<Tag>& Tag::JsonFields() {
  static const FieldTable<Tag> table{
      Field<&Tag::TagKey>("TagKey"),
      Field<&Tag::TagValue>("TagValue"),
  };
  return table;
}

const FieldTable<ConfigurationItem>& ConfigurationItem::JsonFields() {
  // A member added to the struct but not listed here is neither decoded nor printed back in the
  // event log line.
  static const FieldTable<ConfigurationItem> table{
      Field<&ConfigurationItem::AccountId>("AccountId"),
      Field<&ConfigurationItem::Region>("Region"),
      Field<&ConfigurationItem::Zone>("Zone"),
      Field<&ConfigurationItem::Configuration>("Configuration"),
      Field<&ConfigurationItem::ResourceCreationTime>("ResourceCreationTime"),
      Field<&ConfigurationItem::ResourceType>("ResourceType"),
      Field<&ConfigurationItem::ResourceId>("ResourceId"),
      Field<&ConfigurationItem::ResourceStatus>("ResourceStatus"),
      Field<&ConfigurationItem::ResourceName>("ResourceName"),
      Field<&ConfigurationItem::Tags>("Tags"),
      Field<&ConfigurationItem::CaptureTime>("CaptureTime"),
  };
  return table;
}

const FieldTable<InvokingEvent>& InvokingEvent::JsonFields() {
  static const FieldTable<InvokingEvent> table{
      Field<&InvokingEvent::TriggerType>("TriggerType"),
      Field<&InvokingEvent::ConfigurationItem>("ConfigurationItem"),
  };
  return table;
}

const FieldTable<ClientContext>& ClientContext::JsonFields() {
  static const FieldTable<ClientContext> table{
      Field<&ClientContext::InvokingEvent>("InvokingEvent"),
      Field<&ClientContext::RuleParameters>("RuleParameters"),
      Field<&ClientContext::ResultToken>("ResultToken"),
      Field<&ClientContext::OrderingTimestamp>("OrderingTimestamp"),
  };
  return table;
}

}  // namespace rule
