#include "objectstorage/xml_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace objectstorage {
namespace {

// Notes every element reported, as "+name@depth" and "-name@depth".
class Recorder : public XmlElementHandler {
 public:
  common::Status StartElement(std::string_view local_name, int depth) override {
    events.push_back("+" + std::string(local_name) + "@" + std::to_string(depth));
    deepest = std::max(deepest, depth);
    return common::Status();
  }
  void EndElement(std::string_view local_name, int depth, std::string) override {
    events.push_back("-" + std::string(local_name) + "@" + std::to_string(depth));
  }
  std::vector<std::string> events;
  int deepest = 0;
};

// `depth` nested elements <e>, innermost `innermost`, each closed when `closed`.
std::string Nested(int depth, const std::string& innermost = "<e/>", bool closed = true) {
  std::string text;
  for (int i = 1; i < depth; ++i) text += "<e>";
  text += innermost;
  if (closed) {
    for (int i = 1; i < depth; ++i) text += "</e>";
  }
  return text;
}

TEST(XmlReaderTest, ReadsElementsUpToTheDepthCapAndRefusesDeeperOnes) {
  const std::string too_deep =
      "XML nested deeper than " + std::to_string(kMaxXmlDepth) + " elements";
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    int deepest;  // deepest element reported
  };
  const Case cases[] = {
      {"at the cap, empty innermost", Nested(kMaxXmlDepth), true, kMaxXmlDepth},
      {"at the cap, innermost with text", Nested(kMaxXmlDepth, "<e>x</e>"), true, kMaxXmlDepth},
      {"one past the cap, empty innermost", Nested(kMaxXmlDepth + 1), false, kMaxXmlDepth},
      {"one past the cap, innermost with text", Nested(kMaxXmlDepth + 1, "<e>x</e>"), false,
       kMaxXmlDepth},
      {"past the cap, never closed", Nested(kMaxXmlDepth + 10, "<e>", false), false, kMaxXmlDepth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    common::Result<XmlDocument> read = ReadXml(c.text, &recorder);
    EXPECT_EQ(read.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(read.status().kind(), kXmlSyntaxError);
      EXPECT_EQ(read.status().message(), too_deep);
      // Nothing of the refused element is reported, not even its end.
      EXPECT_EQ(recorder.events.back(), "+e@" + std::to_string(kMaxXmlDepth));
    }
    EXPECT_EQ(recorder.deepest, c.deepest);
  }
}

// Four mebibytes of unclosed elements are refused at the cap, in one piece
// of the reader's input: the read stops there instead of opening an element
// per three bytes.
TEST(XmlReaderTest, MebibytesOfUnclosedElementsStopAtTheCap) {
  std::string text = "<ServerSideEncryptionConfiguration>";
  while (text.size() < (4u << 20)) text += "<a>";
  Recorder recorder;
  common::Result<XmlDocument> read = ReadXml(text, &recorder);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.status().kind(), kXmlSyntaxError);
  EXPECT_EQ(recorder.events.size(), static_cast<size_t>(kMaxXmlDepth));
}

}  // namespace
}  // namespace objectstorage
