#pragma once
// Reading CalDAV replies. A reply is outside input: before anything is parsed it is checked for
// its size, its nesting depth and declarations (XmlRefusal), and the readers then stream it, so
// that no tree of the whole reply is held and nothing recurses over it. The DOM helpers remain
// for small trusted texts and refuse the same replies.
#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Node.h>
#include <Poco/DOM/NodeList.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Caldav {

// Deeper than any CalDAV reply nests (a multistatus is six levels down to a component).
constexpr int kMaxXmlDepth = 64;

// Why a reply may not be parsed: larger than maxBytes, nested deeper than kMaxXmlDepth, or
// holding a document type or entity declaration (which would let a few bytes expand into deep
// or large content). Empty when it may be.
std::string XmlRefusal(const std::string& text, std::size_t maxBytes);

// Throws on a reply that XmlRefusal refuses (with its reason) or that is no well-formed XML (an
// empty one included).
Poco::AutoPtr<Poco::XML::Document> ParseXml(const std::string& text, std::size_t maxBytes);

// The first node named localName among node, its descendants, its following siblings and
// theirs, in document order; null when there is none. Walks without recursion.
Poco::XML::Node* FindFirstNode(Poco::XML::Node* node, const std::string& localName);

// The first element of that local name in any namespace, read from a reply XmlRefusal accepted;
// throws on malformed XML.
struct FirstElement {
  bool found = false;
  std::string text;  // its trimmed text content
};
FirstElement ReadFirstElement(const std::string& text, const std::string& localName);

// One response of a multistatus: its href and the properties of its 200 propstat (none when it
// has none: an item gone meanwhile, a 404).
struct DavResponse {
  std::string href;  // trimmed; cut after maxHrefBytes + 1 bytes (so that too long shows)
  bool ok = false;
  bool supportsEvents = false;  // its component set names VEVENT

  // The trimmed text of the first property of that local name in the 200 propstat.
  std::string Prop(const std::string& localName) const;
  // Its text content as sent (calendar data is stored byte for byte).
  std::string RawProp(const std::string& localName) const;

  // The character data of the 200 propstat's prop, and where in it each property's first
  // occurrence begins and ends.
  std::string text;
  std::map<std::string, std::pair<std::size_t, std::size_t>> props;
};

struct Multistatus {
  std::vector<DavResponse> responses;
  bool overflow = false;  // more than maxResponses responses: the rest are not kept
};

// The responses of a reply XmlRefusal accepted, in document order; throws on malformed XML.
Multistatus ReadMultistatus(const std::string& text, std::size_t maxResponses, std::size_t maxHrefBytes);

}  // namespace Caldav
