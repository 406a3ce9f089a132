// ApiRequestBase: the part of every API request that the client fills at
// send time (host, common parameters) and reads to build the HTTP request. Each action's request
// record carries one as `base`; it is never written into the JSON body.
#ifndef CLOUDAPI_REQUEST_BASE_H_
#define CLOUDAPI_REQUEST_BASE_H_

#include <map>
#include <optional>
#include <string>

#include "common/deadline.h"

namespace cloudapi {

struct ApiRequestBase {
  // The caller's deadline for the whole call; none means it never ends.
  common::Deadline deadline;
  // The host; kConfigEndpoint where empty at send time.
  std::string domain;
  // Part of the URL; the signature always signs "/" whatever this is.
  std::string path = "/";
  // The common parameters (Region, Version, Action, Timestamp, Nonce,
  // RequestClient). The TC3 signature carries them as headers instead.
  std::map<std::string, std::string> params;
  // Extra headers, copied over the signed ones except built-in names.
  std::optional<std::map<std::string, std::string>> headers;
  std::string service;
  std::string version;
  std::string action;
};

}  // namespace cloudapi

#endif  // CLOUDAPI_REQUEST_BASE_H_
