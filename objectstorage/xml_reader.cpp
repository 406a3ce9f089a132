#include "objectstorage/xml_reader.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/crypto/crypto.h"

namespace objectstorage {
namespace {

// Expat joins a namespace URI and a local name with this byte.
constexpr char kNamespaceSeparator = '\x01';

struct ReadState {
  XML_Parser parser = nullptr;
  XmlElementHandler* handler = nullptr;
  std::vector<std::string> texts;  // character data of each open element
  bool saw_element = false;
  bool root_closed = false;
  common::Status handler_failure;
};

// Ends the read with `failure`; the first failure is kept.
void Fail(ReadState* state, common::Status failure) {
  if (state->handler_failure.ok()) state->handler_failure = std::move(failure);
  XML_StopParser(state->parser, XML_FALSE);
}

common::Status OutOfMemory() {
  return common::Status::Error(kXmlSyntaxError, "out of memory while reading the XML");
}

std::string_view LocalName(const XML_Char* name) {
  std::string_view full(name);
  size_t separator = full.rfind(kNamespaceSeparator);
  return separator == std::string_view::npos ? full : full.substr(separator + 1);
}

// The expat handlers are called from C: nothing may be thrown out of them.
void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** /*attributes*/) noexcept {
  auto* state = static_cast<ReadState*>(data);
  try {
    state->saw_element = true;
    if (state->texts.size() >= static_cast<size_t>(kMaxXmlDepth)) {
      Fail(state,
           common::Status::Error(kXmlSyntaxError, "XML nested deeper than " +
                                                      std::to_string(kMaxXmlDepth) + " elements"));
      return;
    }
    state->texts.emplace_back();
    common::Status status =
        state->handler->StartElement(LocalName(name), static_cast<int>(state->texts.size()));
    if (!status.ok()) Fail(state, std::move(status));
  } catch (...) {
    Fail(state, OutOfMemory());
  }
}

void XMLCALL OnEnd(void* data, const XML_Char* name) noexcept {
  auto* state = static_cast<ReadState*>(data);
  // Expat may still report the end of an empty element whose start stopped
  // the read.
  if (!state->handler_failure.ok()) return;
  try {
    std::string text = std::move(state->texts.back());
    int depth = static_cast<int>(state->texts.size());
    state->texts.pop_back();
    state->handler->EndElement(LocalName(name), depth, std::move(text));
  } catch (...) {
    Fail(state, OutOfMemory());
    return;
  }
  if (state->texts.empty()) {
    // Only the first element tree counts; stop before any trailing bytes.
    state->root_closed = true;
    XML_StopParser(state->parser, XML_FALSE);
  }
}

void XMLCALL OnText(void* data, const XML_Char* text, int length) noexcept {
  auto* state = static_cast<ReadState*>(data);
  if (!state->handler_failure.ok()) return;
  try {
    if (!state->texts.empty()) state->texts.back().append(text, static_cast<size_t>(length));
  } catch (...) {
    Fail(state, OutOfMemory());
  }
}

// The object store's replies never carry a document type declaration; one
// could declare entities that expand far beyond the body's size.
void XMLCALL OnDoctype(void* data, const XML_Char* /*name*/, const XML_Char* /*system_id*/,
                       const XML_Char* /*public_id*/, int /*has_internal_subset*/) noexcept {
  auto* state = static_cast<ReadState*>(data);
  Fail(state,
       common::Status::Error(kXmlSyntaxError, "XML with a document type declaration is refused"));
}

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

}  // namespace

common::Result<XmlDocument> ReadXml(std::string_view text, XmlElementHandler* handler) {
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(
      XML_ParserCreateNS(nullptr, kNamespaceSeparator));
  if (!parser) return common::Status::Error(kXmlSyntaxError, "cannot create an XML parser");
  ReadState state;
  state.parser = parser.get();
  state.handler = handler;
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);
  XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
  // The salt of the parser's hash tables (against crafted names that
  // collide) comes from OpenSSL's generator; left to expat, every reply
  // would cost a getrandom system call.
  if (std::string salt = common::crypto::RandomBytes(sizeof(unsigned long)); !salt.empty()) {
    unsigned long value = 0;
    std::memcpy(&value, salt.data(), sizeof(value));
    XML_SetHashSalt(parser.get(), value);
  }

  // Fed in pieces so that a body longer than an int can be read.
  constexpr size_t kPiece = 1 << 20;
  XML_Status result = XML_STATUS_OK;
  do {
    size_t size = std::min(kPiece, text.size());
    bool last = size == text.size();
    result =
        XML_Parse(parser.get(), text.data(), static_cast<int>(size), last ? XML_TRUE : XML_FALSE);
    text.remove_prefix(size);
    if (last) break;
  } while (result == XML_STATUS_OK);

  if (!state.handler_failure.ok()) return state.handler_failure;
  if (state.root_closed) return XmlDocument::kElement;
  if (result == XML_STATUS_OK) return XmlDocument::kElement;
  XML_Error code = XML_GetErrorCode(parser.get());
  if (code == XML_ERROR_NO_ELEMENTS && !state.saw_element) return XmlDocument::kNoElement;
  return common::Status::Error(kXmlSyntaxError,
                               "XML syntax error on line " +
                                   std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": " +
                                   XML_ErrorString(code));
}

}  // namespace objectstorage
