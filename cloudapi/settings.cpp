#include "cloudapi/settings.h"

#include "common/http/message.h"

namespace cloudapi {

std::string ResolveMethod(std::string_view setting) {
  return common::http::EqualsIgnoreCase(setting, "POST") ? "POST" : "GET";
}

std::string ResolveScheme(std::string_view setting) {
  return common::http::EqualsIgnoreCase(setting, "http") ? "http" : "https";
}

}  // namespace cloudapi
