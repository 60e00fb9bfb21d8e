#include "platform/model/xml.h"

#include <cstdint>

#include "base/encoding.h"

namespace platform::model {
namespace {

constexpr int kMaxDepth = 64;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isNameStart(char c) {
  auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || u >= 0x80;
}

bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Character data with its references replaced; a bare "&" or an unknown entity is an error.
base::Result<std::string> decode(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    size_t end = raw.find(';', i);
    if (end == std::string_view::npos) return base::Fail("xml: bare ampersand");
    std::string_view ref = raw.substr(i + 1, end - i - 1);
    if (ref == "amp")
      out += '&';
    else if (ref == "lt")
      out += '<';
    else if (ref == "gt")
      out += '>';
    else if (ref == "quot")
      out += '"';
    else if (ref == "apos")
      out += '\'';
    else if (ref.size() >= 2 && ref[0] == '#') {
      bool hex = ref[1] == 'x';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      if (digits.empty() || digits.size() > 8) return base::Fail("xml: bad character reference");
      uint32_t cp = 0;
      for (char c : digits) {
        int v = (c >= '0' && c <= '9')        ? c - '0'
                : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
        if (v < 0) return base::Fail("xml: bad character reference");
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
      }
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return base::Fail("xml: bad character reference");
      base::AppendUtf8(out, cp);
    } else {
      return base::Fail("xml: unknown entity");
    }
    i = end;
  }
  return out;
}

class reader {
 public:
  explicit reader(std::string_view s) : s_(s) {}

  base::Result<XmlElement> document() {
    if (auto m = misc(); !m) return base::Fail(m.error());
    if (at("<!")) return base::Fail("xml: document type declarations are not taken");
    if (!at("<")) return base::Fail("xml: no root element");
    auto root = element(0);
    if (!root) return root;
    if (auto m = misc(); !m) return base::Fail(m.error());
    if (i_ != s_.size()) return base::Fail("xml: content after the root element");
    return root;
  }

 private:
  bool at(std::string_view p) const { return s_.substr(i_).starts_with(p); }
  void skipSpace() {
    while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
  }
  // Moves past the end marker; false when it never comes.
  bool skipPast(std::string_view end) {
    size_t j = s_.find(end, i_);
    if (j == std::string_view::npos) return false;
    i_ = j + end.size();
    return true;
  }

  // Blanks, comments and processing instructions outside the root.
  base::Result<> misc() {
    for (;;) {
      skipSpace();
      if (at("<!--")) {
        if (!skipPast("-->")) return base::Fail("xml: unclosed comment");
      } else if (at("<?")) {
        if (!skipPast("?>")) return base::Fail("xml: unclosed processing instruction");
      } else {
        return {};
      }
    }
  }

  base::Result<std::string> name() {
    if (i_ >= s_.size() || !isNameStart(s_[i_])) return base::Fail("xml: name expected");
    size_t start = i_;
    while (i_ < s_.size() && isNameChar(s_[i_])) ++i_;
    return std::string(s_.substr(start, i_ - start));
  }

  base::Result<XmlElement> element(int depth) {
    if (depth > kMaxDepth) return base::Fail("xml: nested too deeply");
    ++i_;  // '<'
    XmlElement el;
    auto n = name();
    if (!n) return base::Fail(n.error());
    el.name = std::move(*n);
    for (;;) {
      size_t before = i_;
      skipSpace();
      if (at("/>")) {
        i_ += 2;
        return el;
      }
      if (at(">")) {
        ++i_;
        break;
      }
      if (i_ == before) return base::Fail("xml: blank expected before an attribute");
      if (auto a = attribute(el); !a) return base::Fail(a.error());
    }
    if (auto c = content(el, depth); !c) return base::Fail(c.error());
    return el;
  }

  base::Result<> attribute(XmlElement& el) {
    auto n = name();
    if (!n) return base::Fail(n.error());
    skipSpace();
    if (!at("=")) return base::Fail("xml: attribute without a value");
    ++i_;
    skipSpace();
    if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) return base::Fail("xml: unquoted attribute value");
    char quote = s_[i_++];
    size_t end = s_.find(quote, i_);
    if (end == std::string_view::npos) return base::Fail("xml: unclosed attribute value");
    std::string_view raw = s_.substr(i_, end - i_);
    if (raw.find('<') != std::string_view::npos) return base::Fail("xml: '<' in an attribute value");
    auto value = decode(raw);
    if (!value) return base::Fail(value.error());
    if (el.Attribute(*n) != nullptr) return base::Fail("xml: attribute given twice");
    el.attributes.emplace_back(std::move(*n), std::move(*value));
    i_ = end + 1;
    return {};
  }

  base::Result<> content(XmlElement& el, int depth) {
    for (;;) {
      if (i_ >= s_.size()) return base::Fail("xml: unclosed element " + el.name);
      if (at("</")) {
        i_ += 2;
        auto n = name();
        if (!n) return base::Fail(n.error());
        if (*n != el.name) return base::Fail("xml: mismatched end tag " + *n);
        skipSpace();
        if (!at(">")) return base::Fail("xml: unclosed end tag");
        ++i_;
        return {};
      }
      if (at("<!--")) {
        if (!skipPast("-->")) return base::Fail("xml: unclosed comment");
      } else if (at("<![CDATA[")) {
        i_ += 9;
        size_t end = s_.find("]]>", i_);
        if (end == std::string_view::npos) return base::Fail("xml: unclosed CDATA section");
        el.text += s_.substr(i_, end - i_);
        i_ = end + 3;
      } else if (at("<?")) {
        if (!skipPast("?>")) return base::Fail("xml: unclosed processing instruction");
      } else if (at("<!")) {
        return base::Fail("xml: unexpected declaration");
      } else if (at("<")) {
        auto child = element(depth + 1);
        if (!child) return base::Fail(child.error());
        el.children.push_back(std::move(*child));
      } else {
        size_t end = s_.find('<', i_);
        if (end == std::string_view::npos) end = s_.size();
        auto text = decode(s_.substr(i_, end - i_));
        if (!text) return base::Fail(text.error());
        el.text += *text;
        i_ = end;
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

const XmlElement* XmlElement::Child(std::string_view childName) const {
  for (const auto& c : children) {
    if (c.name == childName) return &c;
  }
  return nullptr;
}

const std::string* XmlElement::Attribute(std::string_view attributeName) const {
  for (const auto& [k, v] : attributes) {
    if (k == attributeName) return &v;
  }
  return nullptr;
}

base::Result<XmlElement> ParseXml(std::string_view document) { return reader(document).document(); }

std::string DeclaredEncoding(std::string_view document) {
  if (!document.starts_with("<?xml") || document.size() < 6 || !isSpace(document[5])) return {};
  std::string_view decl = document.substr(0, document.find("?>"));
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  size_t i = at + 8;
  while (i < decl.size() && isSpace(decl[i])) ++i;
  if (i >= decl.size() || decl[i] != '=') return {};
  ++i;
  while (i < decl.size() && isSpace(decl[i])) ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return {};
  size_t end = decl.find(decl[i], i + 1);
  if (end == std::string_view::npos) return {};
  return std::string(decl.substr(i + 1, end - i - 1));
}

}  // namespace platform::model
