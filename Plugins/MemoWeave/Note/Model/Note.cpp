#include "Plugins/MemoWeave/Note/Model/Note.h"

namespace SyncService {

Note::Note() : IElement(NoteElementType::Note) { version = 1; }

Note::~Note() = default;

std::string Note::GetReplaceSQL(SQLOperatorType) { return std::string(); }

std::string Note::GetExists() { return ExistsSQL("Note"); }

std::string Note::GetSetSQL(const std::string& column, const std::string& value, bool quoted, const std::string&) {
  return SetSQL("Note", column, value, quoted);
}

Note4::Note4() { version = 4; }

Note4::~Note4() = default;

}  // namespace SyncService
