#pragma once
// Reading CalDAV replies: a DOM parse that fetches no outside entity, the two node helpers, and
// the multistatus read response by response so that values of different responses never pair.
#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Node.h>
#include <Poco/DOM/NodeList.h>

#include <string>
#include <vector>

namespace Caldav {

// Throws on a reply that is no well-formed XML (an empty one included).
Poco::AutoPtr<Poco::XML::Document> ParseXml(const std::string& text);

// The trimmed text content of the list's first node; empty for an empty list.
std::string GetFirstInnerText(Poco::XML::NodeList* nodes);
// The first node named localName among node, its descendants, its following siblings and
// theirs, in document order; null when there is none.
Poco::XML::Node* FindFirstNode(Poco::XML::Node* node, const std::string& localName);
// Every element of that local name, in any namespace.
Poco::AutoPtr<Poco::XML::NodeList> ElementsNamed(Poco::XML::Document* document, const std::string& localName);

// One response of a multistatus: its href and the properties of its 200 propstat (null when it
// has none: an item gone meanwhile, a 404).
struct DavResponse {
  std::string href;
  Poco::XML::Node* okProps = nullptr;

  // The trimmed text of the first property of that local name in the 200 propstat.
  std::string Prop(const std::string& localName) const;
  // Its text content as sent (calendar data is stored byte for byte).
  std::string RawProp(const std::string& localName) const;
  Poco::XML::Node* PropNode(const std::string& localName) const;
};

std::vector<DavResponse> ReadResponses(Poco::XML::Document* document);

}  // namespace Caldav
