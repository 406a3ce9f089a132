#include "rule/handler.h"

#include "common/env.h"
#include "common/json/json.h"
#include "common/output.h"
#include "common/trace.h"
#include "objectstorage/settings.h"
#include "rule/report.h"
#include "rule/report_connection.h"
#include "rule/run_values.h"
#include "runtime/function_context.h"

namespace rule {

std::string EventLogLine(const ClientContext& event) {
  std::string line = "SCF:ReceiveMessage:Event: ";
  common::json::EncodeTo(event, &line);
  line.push_back('\n');
  return line;
}

std::string StorageEndpointFor(const std::string& region) {
  return "cos." + region + "." + objectstorage::kPrimaryStorageDomain;
}

std::optional<common::http::Clock::time_point> InvocationDeadline(
    const runtime::InvocationContext& context) {
  const runtime::Instant& instant = context.deadline();
  if (instant.seconds == 0 && instant.nanos == 0) return std::nullopt;
  const auto now = common::http::Clock::now();
  if (instant.seconds < 0) return now;  // long past (and kept from overflowing below)
  const auto remaining = context.deadline_time() - std::chrono::system_clock::now();
  if (remaining > std::chrono::hours(24)) return std::nullopt;
  if (remaining <= remaining.zero()) return now;
  return now + std::chrono::duration_cast<common::http::Clock::duration>(remaining);
}

common::Status ReceiveMessage(const runtime::InvocationContext& context, ClientContext event) {
  common::TraceStep("invocation begins");
  // One write, so the line never interleaves with anything else in the log.
  common::WriteStdout(EventLogLine(event));

  // Read anew each time: the host may hand over fresh credentials with the
  // invocation's environment, which the dispatcher has just applied.
  secretId = common::GetEnv("TENCENTCLOUD_SECRETID");
  secretKey = common::GetEnv("TENCENTCLOUD_SECRETKEY");
  token = common::GetEnv("TENCENTCLOUD_SESSIONTOKEN");
  protocol = "https";

  if (!event.InvokingEvent.has_value() ||
      !event.InvokingEvent->ConfigurationItem.has_value()) {
    throw common::Failure(common::Status::Error(
        kMissingResourceError,
        "the event names no resource: InvokingEvent.ConfigurationItem is missing"));
  }
  const ConfigurationItem& item = *event.InvokingEvent->ConfigurationItem;
  bucketIDName = item.ResourceId;
  endpoint = StorageEndpointFor(item.Region);
  OpenReportConnectionAhead();

  putRuleResule(event, InvocationDeadline(context));
  common::TraceStep("invocation ends");
  return common::Status();
}

}  // namespace rule
