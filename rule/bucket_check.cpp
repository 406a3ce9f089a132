/*
 * Gathers one set of credentials from three environment variables, looked up again on every call;
 * nothing is cached here.
 */
#include "rule/bucket_check.h"

#include "common/env.h"

namespace rule {

common::Credentials ReadRoleCredentials() {
  common::Credentials credentials;
  credentials.secret_id = common::GetEnv("TENCENTCLOUD_SECRETID");
  credentials.secret_key = common::GetEnv("TENCENTCLOUD_SECRETKEY");
  credentials.session_token = common::GetEnv("TENCENTCLOUD_SESSIONTOKEN");
  return credentials;
}

}  // namespace rule
