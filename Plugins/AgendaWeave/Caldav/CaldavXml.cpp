/*
 * Turns a server's XML reply into plain values while treating it as outside input. XmlRefusal
 * scans the raw text for size, nesting and document type declarations, and has to run before the
 * streamed readers, which do not call it themselves; ParseXml does so on its own. ReadFirstElement
 * and ReadMultistatus push the text through a SAX parser into a handler that tracks its place by
 * element depth. A multistatus becomes one DavResponse for each response element, its properties
 * held as ranges in a shared text that Prop and RawProp cut out. Text that is not well-formed ends
 * in an exception, which callers must catch.
 */
#include "Plugins/AgendaWeave/Caldav/CaldavXml.h"

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Element.h>
#include <Poco/Exception.h>
#include <Poco/SAX/Attributes.h>
#include <Poco/SAX/DefaultHandler.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/SAX/XMLReader.h>

namespace Caldav {

namespace {

// A status line is short; more of one is not kept.
constexpr std::size_t kMaxStatusBytes = 256;

// Written out because isspace depends on the locale and is undefined for negative char values,
// which UTF-8 bytes can be.
bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string Trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsAsciiSpace(text[begin])) ++begin;
  while (end > begin && IsAsciiSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool IsOkStatus(const std::string& status) {
  // "HTTP/1.1 200 OK"
  const std::size_t blank = status.find(' ');
  return blank != std::string::npos && status.compare(blank + 1, 3, "200") == 0;
}

// Appends up to limit bytes in all; leading blanks are dropped.
void AppendBounded(std::string& into, const char* data, std::size_t length, std::size_t limit) {
  // The parser may deliver one text in several pieces. Leading blanks are dropped while nothing
  // has been kept yet; blanks at the start of a later piece belong to the value.
  std::size_t from = 0;
  if (into.empty())
    while (from < length && IsAsciiSpace(data[from])) ++from;
  // Keeps the subtraction below from wrapping. With a limit of 2049 and 2040 bytes held, a piece
  // of 20 adds 9.
  if (into.size() >= limit) return;
  into.append(data + from, std::min(length - from, limit - into.size()));
}

void ParseStreamed(const std::string& text, Poco::XML::ContentHandler& handler) {
  Poco::XML::SAXParser parser;
  // The handlers compare local names, so a server may use any prefix; that needs namespace
  // processing.
  parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
  parser.setContentHandler(&handler);
  parser.parseString(text);
}

// Collects the text of the first element with the given local name, including that of its
// children. Later elements of the same name are ignored, as found stays set.
class FirstElementHandler : public Poco::XML::DefaultHandler {
 public:
  explicit FirstElementHandler(const std::string& name) : localName(name) {}
  void startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& name, const Poco::XML::XMLString&,
                    const Poco::XML::Attributes&) override {
    ++depth;
    if (!result.found && name == localName) {
      result.found = true;
      captureDepth = depth;
    }
  }
  void endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {
    // Depth is at least 1 inside an element, so a captureDepth of 0 matches nothing and can mean
    // that no capture is running.
    if (depth == captureDepth) captureDepth = 0;
    --depth;
  }
  void characters(const Poco::XML::XMLChar ch[], int start, int length) override {
    if (captureDepth) result.text.append(ch + start, static_cast<std::size_t>(length));
  }

  FirstElement result;

 private:
  const std::string localName;
  int depth = 0;
  int captureDepth = 0;
};

// Reads by level below the response element: href and propstat at level 1, status and prop at
// level 2, properties from level 3 on. Each propstat is gathered in pending and moved to current
// when its status is 200. A depth member of 0 means that the element is not open.
class MultistatusHandler : public Poco::XML::DefaultHandler {
 public:
  MultistatusHandler(std::size_t maxResponses, std::size_t maxHrefBytes)
      : maxResponses(maxResponses), maxHrefBytes(maxHrefBytes) {}

  void startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& name, const Poco::XML::XMLString&,
                    const Poco::XML::Attributes& attributes) override {
    ++depth;
    if (!responseDepth) {
      if (name == "response") {
        responseDepth = depth;
        current = DavResponse();
        hrefSeen = false;
      }
      return;
    }
    const int level = depth - responseDepth;
    if (level == 1) {
      // Just a direct child counts, so an href inside a property cannot replace the address of the
      // response.
      if (name == "href" && !hrefSeen) {
        hrefSeen = true;
        hrefDepth = depth;
      } else if (name == "propstat") {
        propstatDepth = depth;
        pending = DavResponse();
        status.clear();
        statusSeen = false;
        propSeen = false;
      }
      return;
    }
    if (!propstatDepth) return;
    if (level == 2) {
      if (name == "status" && !statusSeen) {
        statusSeen = true;
        statusDepth = depth;
      } else if (name == "prop" && !propSeen) {
        propSeen = true;
        propDepth = depth;
      }
      return;
    }
    if (!propDepth) return;
    // Has to stand before the check for known names. With VTODO listed first and VEVENT second,
    // both elements have the same name, and the second would return below without being noticed.
    if (setDepth && attributes.getValue("", "name") == "VEVENT") pending.supportsEvents = true;
    if (pending.props.count(name)) return;
    // A property is a range in pending.text, its end filled in when the element closes. If the
    // text holds 4 bytes and the value adds 6, the range becomes 4 to 10.
    pending.props[name] = {pending.text.size(), std::string::npos};
    open.push_back(depth);
    if (name == "supported-calendar-component-set") {
      setDepth = depth;
      if (attributes.getValue("", "name") == "VEVENT") pending.supportsEvents = true;
    }
    openNames.push_back(name);
  }

  void endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {
    if (depth == hrefDepth) hrefDepth = 0;
    if (depth == statusDepth) statusDepth = 0;
    // A repeated name was not pushed, so its end must not close the entry of the property around
    // it. Both stacks are pushed and popped together.
    if (!open.empty() && open.back() == depth) {
      pending.props[openNames.back()].second = pending.text.size();
      open.pop_back();
      openNames.pop_back();
    }
    if (depth == setDepth) setDepth = 0;
    if (depth == propDepth) propDepth = 0;
    if (depth == propstatDepth) {
      propstatDepth = 0;
      // Decided at the end of the propstat, because the status may follow the prop. The first one
      // with 200 wins; properties reported as 404 are dropped.
      if (!current.ok && propSeen && IsOkStatus(Trim(status))) {
        current.ok = true;
        current.supportsEvents = pending.supportsEvents;
        current.text = std::move(pending.text);
        current.props = std::move(pending.props);
      }
      pending = DavResponse();
    }
    if (depth == responseDepth) {
      responseDepth = 0;
      current.href = Trim(current.href);
      // Responses beyond the limit are dropped but parsing goes on, and overflow tells the caller
      // that the list is incomplete.
      if (result.responses.size() < maxResponses)
        result.responses.push_back(std::move(current));
      else
        result.overflow = true;
      current = DavResponse();
    }
    // Comes last, since the comparisons above need the depth of the element being closed.
    --depth;
  }

  void characters(const Poco::XML::XMLChar ch[], int start, int length) override {
    const char* data = ch + start;
    const std::size_t bytes = static_cast<std::size_t>(length);
    // One byte past the bound is kept, so that a cut href shows as too long.
    if (hrefDepth) AppendBounded(current.href, data, bytes, maxHrefBytes + 1);
    if (statusDepth) AppendBounded(status, data, bytes, kMaxStatusBytes);
    if (propDepth) pending.text.append(data, bytes);
  }

  Multistatus result;

 private:
  const std::size_t maxResponses;
  const std::size_t maxHrefBytes;
  int depth = 0;
  int responseDepth = 0;
  int hrefDepth = 0;
  int propstatDepth = 0;
  int statusDepth = 0;
  int propDepth = 0;
  int setDepth = 0;
  bool hrefSeen = false;
  bool statusSeen = false;
  bool propSeen = false;
  std::string status;
  DavResponse current;
  DavResponse pending;
  // Depths and names of the properties whose first occurrence is open.
  std::vector<int> open;
  std::vector<std::string> openNames;
};

// Where the construct that starts at from ends (one past its closing text), or npos.
std::size_t SkipPast(const std::string& text, std::size_t from, const char* closing) {
  // Gives npos for a construct that is not closed; the scan then stops and leaves the text to the
  // parser.
  const std::size_t at = text.find(closing, from);
  return at == std::string::npos ? at : at + std::char_traits<char>::length(closing);
}

}  // namespace

// Gives the reason for a refusal, or an empty string when the text may go to the parser.
std::string XmlRefusal(const std::string& text, std::size_t maxBytes) {
  if (text.size() > maxBytes) return "reply of " + std::to_string(text.size()) + " bytes, more than " +
                                      std::to_string(maxBytes);
  // A scan of the markup alone; whatever it lets through is still checked by the parser.
  int depth = 0;
  std::size_t at = 0;
  const std::size_t size = text.size();
  while ((at = text.find('<', at)) != std::string::npos) {
    // Comments and CDATA sections may contain angle brackets that are no markup, so they are
    // skipped whole. Both also begin like a declaration and must be tested before it.
    if (text.compare(at, 4, "<!--") == 0) {
      at = SkipPast(text, at + 4, "-->");
    } else if (text.compare(at, 9, "<![CDATA[") == 0) {
      at = SkipPast(text, at + 9, "]]>");
    } else if (text.compare(at, 2, "<!") == 0) {
      // Without a document type a reply cannot define entities of its own, so none can be expanded
      // to a huge size.
      return "document type or entity declaration";
    } else if (text.compare(at, 2, "<?") == 0) {
      at = SkipPast(text, at + 2, "?>");
    } else if (text.compare(at, 2, "</") == 0) {
      --depth;
      at = SkipPast(text, at + 2, ">");
    } else {
      std::size_t end = at + 1;
      char quote = 0;
      // A closing bracket inside a quoted attribute value does not end the tag, so quotes are
      // followed here.
      for (; end < size; ++end) {
        const char c = text[end];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (end >= size) break;
      // A self-closing tag ends with a slash and opens no level; the && keeps it from raising
      // depth.
      if (text[end - 1] != '/' && ++depth > kMaxXmlDepth)
        return "nested deeper than " + std::to_string(kMaxXmlDepth) + " levels";
      at = end + 1;
    }
    if (at == std::string::npos) break;
  }
  return std::string();
}

Poco::AutoPtr<Poco::XML::Document> ParseXml(const std::string& text, std::size_t maxBytes) {
  const std::string refusal = XmlRefusal(text, maxBytes);
  // Unlike XmlRefusal, this reports a refusal as an exception, so callers handle it together with
  // parse errors.
  if (!refusal.empty()) throw Poco::DataFormatException(refusal);
  Poco::XML::DOMParser parser;
  // A reply is outside input: it may not make the parser read files or addresses.
  parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
  parser.setFeature(Poco::XML::DOMParser::FEATURE_FILTER_WHITESPACE, false);
  return parser.parseString(text);
}

// Walks in document order without recursion. The climb ends at the parent of the start node, so
// the siblings after the start node are searched as well as its children.
Poco::XML::Node* FindFirstNode(Poco::XML::Node* node, const std::string& localName) {
  if (!node) return nullptr;
  Poco::XML::Node* const top = node->parentNode();
  Poco::XML::Node* at = node;
  while (at) {
    if (at->localName() == localName) return at;
    if (at->firstChild()) {
      at = at->firstChild();
      continue;
    }
    while (!at->nextSibling()) {
      at = at->parentNode();
      if (!at || at == top) return nullptr;
    }
    at = at->nextSibling();
  }
  return nullptr;
}

FirstElement ReadFirstElement(const std::string& text, const std::string& localName) {
  FirstElementHandler handler(localName);
  ParseStreamed(text, handler);
  handler.result.text = Trim(handler.result.text);
  return handler.result;
}

std::string DavResponse::Prop(const std::string& localName) const { return Trim(RawProp(localName)); }

std::string DavResponse::RawProp(const std::string& localName) const {
  const auto found = props.find(localName);
  if (found == props.end()) return std::string();
  // A property whose end was not recorded has npos there and reaches to the end of the text.
  const std::size_t end = std::min(found->second.second, text.size());
  return text.substr(found->second.first, end - found->second.first);
}

Multistatus ReadMultistatus(const std::string& text, std::size_t maxResponses, std::size_t maxHrefBytes) {
  MultistatusHandler handler(maxResponses, maxHrefBytes);
  ParseStreamed(text, handler);
  return std::move(handler.result);
}

}  // namespace Caldav
