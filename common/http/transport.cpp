/*
 * Tells whether a failure came before any request byte went out, and words the message of a failed
 * exchange.
 */
#include "common/http/transport.h"

#include "common/ascii.h"
#include "common/http/url.h"

namespace common::http {

bool NothingWasSent(const Status& failure) { return failure.detail<NothingSent>() != nullptr; }

std::string ExchangeErrorText(std::string_view method, std::string_view url,
                              std::string_view cause) {
  std::string text;
  // "POST" and "post" both become "Post".
  for (size_t i = 0; i < method.size(); ++i) {
    text += i == 0 ? AsciiUpper(method[i]) : AsciiLower(method[i]);
  }
  text += " \"";
  text += RedactUrl(url);
  text += "\": ";
  text += cause;
  return text;
}

}  // namespace common::http
