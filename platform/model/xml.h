#pragma once

// A small, strict XML reader for the documents the models take in (task definitions): elements,
// attributes, character data with the predefined and numeric entities, CDATA, comments and
// processing instructions. Anything not well-formed, and any document type declaration, is refused.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace platform::model {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // values with entities decoded
  std::string text;                                             // the character data directly inside, entities decoded
  std::vector<XmlElement> children;

  // The first child of that name, or null.
  const XmlElement* Child(std::string_view childName) const;
  // The attribute's value, or null.
  const std::string* Attribute(std::string_view attributeName) const;
};

// The root element of the UTF-8 document.
base::Result<XmlElement> ParseXml(std::string_view document);
// The encoding the document's XML declaration names ("UTF-16"), or empty when it names none.
std::string DeclaredEncoding(std::string_view document);

}  // namespace platform::model
