#include "common/http/transport.h"

#include "common/http/url.h"

namespace common::http {

std::string ExchangeErrorText(std::string_view method, std::string_view url,
                              std::string_view cause) {
  std::string text;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    if (i == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (i > 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    text += c;
  }
  text += " \"";
  text += RedactUrl(url);
  text += "\": ";
  text += cause;
  return text;
}

}  // namespace common::http
