/*
 * Supplies what the record classes share: default behaviour for statements and file placement, a
 * list insert without duplicates, and two SQL shapes keyed by guid.
 */
#include "Plugins/MemoWeave/Common/Model/IElement.h"

#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "base/SFormat.h"
#include "base/SqlText.h"

namespace SyncService {

IElement::IElement(NoteElementType elementType) : type(elementType) {}

// Wraps the finished text with nothing bound; a class whose GetReplaceSQL renders this statement
// must override it.
SystemTool::SqlStatement IElement::GetReplaceStatement(SQLOperatorType op) {
  return SystemTool::SqlStatement(GetReplaceSQL(op));
}

IElement::~IElement() = default;

bool IElement::PlaceFile(File&, const std::string&) const { return true; }

void IElement::PushElement(const std::shared_ptr<IElement>& element, std::list<std::shared_ptr<IElement>>* list) {
  if (!element || !list) return;
  // A linear scan that passes over null entries. Elements with an empty guid equal each other, so
  // only the first is kept.
  for (const auto& listed : *list) {
    if (listed && listed->guid.size() == element->guid.size() && listed->guid == element->guid) return;
  }
  list->push_back(element);
}

std::string IElement::ExistsSQL(const char* table) const {
  return std::string("select count(guid) from ") + table + " where guid = " + SystemTool::SqlText::Literal(guid) +
         ";";
}

std::string IElement::SetSQL(const char* table, const std::string& column, const std::string& value,
                             bool quoted) const {
  // The table name is joined in first, leaving {0} to {2} for SFormat.
  const std::string pattern = std::string("update ") + table + " set {0} = {1} where guid = {2};";
  return SFormat(pattern.c_str(), column, quoted ? SystemTool::SqlText::Literal(value) : value,
                 SystemTool::SqlText::Literal(guid));
}

}  // namespace SyncService
