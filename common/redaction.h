// Cutting the function role's secrets out of everything the process writes:
// a peer may echo them (an API error's message, a store's error code, a
// header in a dump), and the function's log is read by people who must
// never see them.
#ifndef COMMON_REDACTION_H_
#define COMMON_REDACTION_H_

#include <string>
#include <string_view>

#include "common/credentials.h"
#include "common/output.h"

namespace common {

// What stands where a secret was.
inline constexpr char kRedactedMark[] = "[redacted]";

// `text` with every occurrence of the credentials' secret key and session
// token (when not empty) replaced by kRedactedMark, and so every request
// signature: the object store's authorization from "q-sign-algorithm=" to
// the next white space, quote, "<" or the end, and the value after an API
// authorization's "Signature=". The secret id names the key and is not a
// secret: it stays.
std::string WithoutSecrets(std::string text, const Credentials& credentials);

// A sink that writes each text through WithoutSecrets to `inner`, in one
// write. `inner` must outlive it.
class RedactingSink final : public OutputSink {
 public:
  RedactingSink(OutputSink& inner, Credentials credentials)
      : inner_(inner), credentials_(std::move(credentials)) {}
  void Write(std::string_view text) override;

 private:
  OutputSink& inner_;
  const Credentials credentials_;
};

}  // namespace common

#endif  // COMMON_REDACTION_H_
