/*
 * Copies looked-up variables into one value in a single pass and keeps nothing between calls, so
 * two calls can differ only through their arguments.
 */
#include "rule/invocation.h"

namespace rule {
namespace {

common::Credentials ReadRoleCredentials(const common::Variables& variables) {
  common::Credentials credentials;
  credentials.secret_id = variables.Get("TENCENTCLOUD_SECRETID");
  credentials.secret_key = variables.Get("TENCENTCLOUD_SECRETKEY");
  credentials.session_token = variables.Get("TENCENTCLOUD_SESSIONTOKEN");
  return credentials;
}

}  // namespace

Invocation ReadInvocation(const common::Variables& variables, common::Deadline deadline) {
  Invocation invocation;
  invocation.deadline = deadline;
  invocation.credentials = ReadRoleCredentials(variables);
  // Only the exact text "1" turns this switch, or the evidence switch below, on: "true" or "1 "
  // leaves it off just as an unset variable does.
  invocation.diagnostics.debug = variables.Get("RULE_DEBUG") == "1";
  invocation.evidence = variables.Get("RULE_EVIDENCE") == "1";
  invocation.network = common::http::NetworkSettings::FromVariables(variables.Lookup());
  return invocation;
}

}  // namespace rule
