// A streaming read of one XML document's first element tree, reporting
// elements by local name (namespace prefixes and URIs dropped). Used by the
// decoders of the object store's reply bodies.
#ifndef OBJECTSTORAGE_XML_READER_H_
#define OBJECTSTORAGE_XML_READER_H_

#include <string>
#include <string_view>

#include "common/status.h"

namespace objectstorage {

// Failure kind of malformed or truncated XML.
inline constexpr char kXmlSyntaxError[] = "XmlSyntaxError";

// The deepest element read: the root has depth 1. The store's replies nest
// three or four deep; each open element costs the reader and the parser some
// hundred bytes, so a reply of unclosed elements must not open millions.
inline constexpr int kMaxXmlDepth = 32;

class XmlElementHandler {
 public:
  virtual ~XmlElementHandler() = default;
  // An element opens; the root has depth 1. A failure stops the read and
  // becomes its result.
  virtual common::Status StartElement(std::string_view local_name, int depth) = 0;
  // An element closes; `text` is its own character data, without that of
  // the elements nested in it.
  virtual void EndElement(std::string_view local_name, int depth, std::string text) = 0;
};

enum class XmlDocument {
  kElement,    // a root element was read to its end
  kNoElement,  // the text holds no element: empty, white space, a declaration, comments
};

// Reads `text` until its root element closes; whatever follows it is not
// looked at. Fails with kXmlSyntaxError on malformed or truncated XML, on
// XML with a document type declaration (refused outright) and on an element
// deeper than kMaxXmlDepth (not reported: the read stops at its start), or
// with the failure of a StartElement call; elements reported before the
// failure stay reported.
common::Result<XmlDocument> ReadXml(std::string_view text, XmlElementHandler* handler);

}  // namespace objectstorage

#endif  // OBJECTSTORAGE_XML_READER_H_
