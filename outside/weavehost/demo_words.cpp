// demo-words: the demo's printer for the numbers the window would show as words. The words are the
// product's own constant names spelled out (kCodeNothingToSend: "nothing to send"), so they cannot
// drift from the codes the plug-ins send.
//
//   demo-words                 copies standard input to standard output; a line holding a usage
//                              event's "errorCode" of the notes or to-do sync gets its meaning after
//                              it, and a time in epoch milliseconds ("createTime") its local time
//   demo-words album-user-status COLUMN
//                              an SQL expression that shows an AlbumFolder userStatus with its words
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Module/SyncDb/AlbumRecords.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelper.h"
#include "Plugins/MemoWeave/Note/NoteSyncWorkerPrivate.h"
#include "Plugins/MemoWeave/ToDo/ToDoSyncWorkerPrivate.h"

namespace {

struct Word {
  std::int64_t value;
  const char* name;  // the constant's qualified name
};

#define OLMAR_WORD(constant) \
  Word { static_cast<std::int64_t>(constant), #constant }

using SyncService::NoteSyncHelper;
using SyncService::NoteSyncWorkerPrivate;
using SyncService::ToDoSyncWorkerPrivate;

const std::vector<Word> kNoteCodes = {
    OLMAR_WORD(NoteSyncHelper::kCodeSyncStateFailed),     OLMAR_WORD(NoteSyncHelper::kCodeTagFetchFailed),
    OLMAR_WORD(NoteSyncHelper::kCodeResourceFetchFailed), OLMAR_WORD(NoteSyncHelper::kCodeNotebookDiffFailed),
    OLMAR_WORD(NoteSyncHelper::kCodeNoteDiffFailed),      OLMAR_WORD(NoteSyncHelper::kCodeNotebookMergeFailed),
    OLMAR_WORD(NoteSyncHelper::kCodeNothingToSend),       OLMAR_WORD(NoteSyncHelper::kCodeNothingExchanged),
    OLMAR_WORD(NoteSyncHelper::kCodeExchanged),
};
const std::vector<Word> kToDoCodes = {
    OLMAR_WORD(ToDoSyncWorkerPrivate::kCodeDone),
    OLMAR_WORD(ToDoSyncWorkerPrivate::kCodeNothing),
    OLMAR_WORD(ToDoSyncWorkerPrivate::kCodeLocalReadFailed),
    OLMAR_WORD(ToDoSyncWorkerPrivate::kCodeCloudCountFailed),
};

// "NoteSyncHelper::kCodeNothingToSend" -> "nothing to send".
std::string Spelled(const std::string& qualified) {
  std::string name = qualified.substr(qualified.rfind(':') + 1);
  for (const char* prefix : {"kCode", "k"})
    if (name.rfind(prefix, 0) == 0) {
      name = name.substr(std::string(prefix).size());
      break;
    }
  std::string words;
  for (char c : name) {
    if (std::isupper(static_cast<unsigned char>(c)) && !words.empty()) words += ' ';
    words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return words;
}

// The number after "key": (or \"key\":, or "key":"), or false.
bool NumberAfter(const std::string& line, const std::string& key, std::string::size_type from, std::int64_t& value,
                 std::string::size_type* at = nullptr) {
  for (std::string::size_type p = line.find(key, from); p != std::string::npos; p = line.find(key, p + 1)) {
    std::string::size_type q = p + key.size();
    while (q < line.size() && (line[q] == '\\' || line[q] == '"')) ++q;
    if (q >= line.size() || line[q] != ':') continue;
    ++q;
    while (q < line.size() && (line[q] == '\\' || line[q] == '"' || line[q] == ' ')) ++q;
    std::string::size_type e = q;
    if (e < line.size() && line[e] == '-') ++e;
    while (e < line.size() && std::isdigit(static_cast<unsigned char>(line[e]))) ++e;
    if (e == q || (e == q + 1 && line[q] == '-')) continue;
    value = std::stoll(line.substr(q, e - q));
    if (at) *at = e;
    return true;
  }
  return false;
}

std::string LocalTime(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// What to print after a line: the meaning of its event's code, the local time of its times.
std::string Meaning(const std::string& line) {
  std::string notes;
  std::int64_t code = 0, module = 0;
  if (NumberAfter(line, "\"errorCode", 0, code) && NumberAfter(line, "\"moduleID", 0, module)) {
    const std::vector<Word>* table = nullptr;
    const char* pass = "";
    if (module == NoteSyncWorkerPrivate::kReportModuleId) table = &kNoteCodes, pass = "note pass: ";
    if (module == ToDoSyncWorkerPrivate::kReportModuleId) table = &kToDoCodes, pass = "to-do pass: ";
    if (table)
      for (const Word& w : *table)
        if (w.value == code) notes += "errorCode " + std::to_string(code) + " (" + pass + Spelled(w.name) + ")";
  }
  std::int64_t ms = 0;
  std::string::size_type at = 0;
  // Epoch milliseconds of this century's dates.
  while (NumberAfter(line, "\"createTime", at, ms, &at))
    if (ms > 946684800000LL && ms < 4102444800000LL) {
      if (!notes.empty()) notes += ", ";
      notes += "createTime " + LocalTime(ms);
    }
  return notes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "album-user-status") {
    // An album the cloud brought carries the record's unset value: the window never changed it.
    const std::string column = argv[2];
    std::cout << "case " << column << " when " << AlbumSpace::stAlbumFolderData{}.userStatus << " then '"
              << AlbumSpace::stAlbumFolderData{}.userStatus << " (not set: as the cloud gave it)' else " << column
              << " end" << std::endl;
    return 0;
  }
  if (argc != 1) {
    std::cerr << "usage: demo-words < TEXT | demo-words album-user-status COLUMN" << std::endl;
    return 2;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string notes = Meaning(line);
    std::cout << line;
    if (!notes.empty()) std::cout << "   <- " << notes;
    std::cout << std::endl;  // one line at a time: the demo's output stays live
  }
  return 0;
}
