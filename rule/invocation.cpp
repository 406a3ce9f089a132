#include "rule/invocation.h"

namespace rule {
namespace {

common::Credentials ReadRoleCredentials(const common::Env& env) {
  common::Credentials credentials;
  credentials.secret_id = env.variable("TENCENTCLOUD_SECRETID");
  credentials.secret_key = env.variable("TENCENTCLOUD_SECRETKEY");
  credentials.session_token = env.variable("TENCENTCLOUD_SESSIONTOKEN");
  return credentials;
}

}  // namespace

Invocation ReadInvocation(const common::Env& env, common::Deadline deadline) {
  Invocation invocation;
  invocation.deadline = deadline;
  invocation.credentials = ReadRoleCredentials(env);
  invocation.diagnostics.debug = env.variable("RULE_DEBUG") == "1";
  invocation.evidence = env.variable("RULE_EVIDENCE") == "1";
  invocation.diagnostics.trace = env.trace;
  invocation.diagnostics.sink = env.standard_error;
  invocation.network = common::http::NetworkSettings::FromVariables(env.variable);
  return invocation;
}

}  // namespace rule
