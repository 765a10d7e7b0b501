#include "Plugins/AgendaWeave/Caldav/CaldavXml.h"

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Element.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/SAX/XMLReader.h>

namespace Caldav {

namespace {

const char* const kAnyNamespace = "*";

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string Trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsAsciiSpace(text[begin])) ++begin;
  while (end > begin && IsAsciiSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The first child element of that local name.
Poco::XML::Node* ChildNamed(Poco::XML::Node* parent, const std::string& localName) {
  for (Poco::XML::Node* child = parent ? parent->firstChild() : nullptr; child; child = child->nextSibling())
    if (child->nodeType() == Poco::XML::Node::ELEMENT_NODE && child->localName() == localName) return child;
  return nullptr;
}

bool IsOkStatus(const std::string& status) {
  // "HTTP/1.1 200 OK"
  const std::size_t blank = status.find(' ');
  return blank != std::string::npos && status.compare(blank + 1, 3, "200") == 0;
}

}  // namespace

Poco::AutoPtr<Poco::XML::Document> ParseXml(const std::string& text) {
  Poco::XML::DOMParser parser;
  // A reply is outside input: it may not make the parser read files or addresses.
  parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
  parser.setFeature(Poco::XML::DOMParser::FEATURE_FILTER_WHITESPACE, false);
  return parser.parseString(text);
}

std::string GetFirstInnerText(Poco::XML::NodeList* nodes) {
  if (!nodes || nodes->length() == 0) return std::string();
  return Trim(nodes->item(0)->innerText());
}

Poco::XML::Node* FindFirstNode(Poco::XML::Node* node, const std::string& localName) {
  for (; node; node = node->nextSibling()) {
    if (node->localName() == localName) return node;
    if (Poco::XML::Node* inside = FindFirstNode(node->firstChild(), localName)) return inside;
  }
  return nullptr;
}

Poco::AutoPtr<Poco::XML::NodeList> ElementsNamed(Poco::XML::Document* document, const std::string& localName) {
  return Poco::AutoPtr<Poco::XML::NodeList>(document->getElementsByTagNameNS(kAnyNamespace, localName));
}

Poco::XML::Node* DavResponse::PropNode(const std::string& localName) const {
  if (!okProps) return nullptr;
  return FindFirstNode(okProps->firstChild(), localName);
}

std::string DavResponse::Prop(const std::string& localName) const {
  Poco::XML::Node* node = PropNode(localName);
  return node ? Trim(node->innerText()) : std::string();
}

std::string DavResponse::RawProp(const std::string& localName) const {
  Poco::XML::Node* node = PropNode(localName);
  return node ? node->innerText() : std::string();
}

std::vector<DavResponse> ReadResponses(Poco::XML::Document* document) {
  std::vector<DavResponse> responses;
  // One walk over the tree: the DOM's own element lists find each item from the start again,
  // which costs the square of the number of events.
  std::vector<Poco::XML::Node*> pending;
  if (document && document->documentElement()) pending.push_back(document->documentElement());
  while (!pending.empty()) {
    Poco::XML::Node* node = pending.back();
    pending.pop_back();
    if (node->nodeType() != Poco::XML::Node::ELEMENT_NODE) continue;
    if (node->localName() != "response") {
      std::vector<Poco::XML::Node*> children;
      for (Poco::XML::Node* child = node->firstChild(); child; child = child->nextSibling()) children.push_back(child);
      pending.insert(pending.end(), children.rbegin(), children.rend());
      continue;
    }
    DavResponse read;
    Poco::XML::Node* href = ChildNamed(node, "href");
    if (href) read.href = Trim(href->innerText());
    for (Poco::XML::Node* child = node->firstChild(); child; child = child->nextSibling()) {
      if (child->nodeType() != Poco::XML::Node::ELEMENT_NODE || child->localName() != "propstat") continue;
      Poco::XML::Node* status = ChildNamed(child, "status");
      if (!status || !IsOkStatus(Trim(status->innerText()))) continue;
      read.okProps = ChildNamed(child, "prop");
      if (read.okProps) break;
    }
    responses.push_back(read);
  }
  return responses;
}

}  // namespace Caldav
