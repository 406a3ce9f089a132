#include "common/redaction.h"

#include <cctype>

namespace common {
namespace {

constexpr std::string_view kMark = kRedactedMark;

// Replaces every occurrence of `secret` in `text`.
void ReplaceEvery(std::string_view secret, std::string* text) {
  if (secret.empty()) return;
  for (size_t at = text->find(secret); at != std::string::npos; at = text->find(secret, at)) {
    text->replace(at, secret.size(), kMark);
    at += kMark.size();
  }
}

// Replaces what follows each `marker` (the marker itself kept when
// `keep_marker`) up to the first character that `ends` accepts.
template <class EndTest>
void ReplaceAfter(std::string_view marker, bool keep_marker, EndTest ends, std::string* text) {
  for (size_t at = text->find(marker); at != std::string::npos; at = text->find(marker, at)) {
    const size_t start = keep_marker ? at + marker.size() : at;
    size_t end = at + marker.size();
    while (end < text->size() && !ends((*text)[end])) ++end;
    if (end == start) {  // nothing after the marker to cut
      at = end;
      continue;
    }
    text->replace(start, end - start, kMark);
    at = start + kMark.size();
  }
}

bool EndsStorageSignature(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '"' || c == '\'' || c == '<';
}

bool EndsApiSignature(char c) { return std::isxdigit(static_cast<unsigned char>(c)) == 0; }

}  // namespace

std::string WithoutSecrets(std::string text, const Credentials& credentials) {
  ReplaceEvery(credentials.secret_key, &text);
  ReplaceEvery(credentials.session_token, &text);
  ReplaceAfter("q-sign-algorithm=", false, EndsStorageSignature, &text);
  ReplaceAfter("Signature=", true, EndsApiSignature, &text);
  return text;
}

void RedactingSink::Write(std::string_view text) {
  inner_.Write(WithoutSecrets(std::string(text), credentials_));
}

}  // namespace common
