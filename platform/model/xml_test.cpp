#include "platform/model/xml.h"

#include <gtest/gtest.h>

namespace platform::model {
namespace xml_test {

TEST(ParseXml, ReadsElementsAttributesAndDecodedText) {
  auto root = ParseXml(
      "<?xml version=\"1.0\"?>\n<!-- c --><a k=\"1 &amp; 2\" j='&#x41;'>x &lt;<b/>y<![CDATA[<&>]]><c>&#233;</c></a >\n");
  ASSERT_TRUE(root.has_value()) << root.error().What();
  EXPECT_EQ(root->name, "a");
  EXPECT_EQ(*root->Attribute("k"), "1 & 2");
  EXPECT_EQ(*root->Attribute("j"), "A");
  EXPECT_EQ(root->text, "x <y<&>");
  ASSERT_EQ(root->children.size(), 2u);
  EXPECT_EQ(root->Child("c")->text, "\xC3\xA9");
  EXPECT_EQ(root->Child("d"), nullptr);
}

TEST(ParseXml, RefusesWhatIsNotWellFormed) {
  const char* bad[] = {
      "",
      "<a>",
      "<a></b>",
      "<a><b></a></b>",
      "<a>x & y</a>",
      "<a>&nbsp;</a>",
      "<a>&#0;</a>",
      "<a>&#xD800;</a>",
      "<a k=1/>",
      "<a k=\"1\" k=\"2\"/>",
      "<a k=\"1\"j=\"2\"/>",
      "<a k=\"<\"/>",
      "<a/><b/>",
      "<!DOCTYPE a><a/>",
      "<a><!-- open</a>",
      "<1a/>",
  };
  for (const char* doc : bad) EXPECT_FALSE(ParseXml(doc).has_value()) << doc;
  std::string deep;
  for (int i = 0; i < 1000; ++i) deep += "<a>";
  EXPECT_FALSE(ParseXml(deep).has_value());
}

TEST(DeclaredEncoding, ReadsTheDeclarationOnly) {
  EXPECT_EQ(DeclaredEncoding("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>"), "UTF-16");
  EXPECT_EQ(DeclaredEncoding("<?xml version='1.0' encoding = 'utf-8' ?><a/>"), "utf-8");
  EXPECT_EQ(DeclaredEncoding("<?xml version=\"1.0\"?><a encoding=\"x\"/>"), "");
  EXPECT_EQ(DeclaredEncoding("<a/>"), "");
}
}  // namespace xml_test
}  // namespace platform::model
