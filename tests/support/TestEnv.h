#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

// The fresh HOME folder of this test process (no trailing "/").
const std::string& HomeDir();
// A new empty folder under HomeDir() (no trailing "/").
std::string MakeTempDir(const std::string& prefix = "t");
// Folder holding the test binaries and modules, ending in "/".
std::string BinDir();
// File name of this test binary (tests that run a copy of themselves).
std::string SelfName();
// True when running under CI (CI=true): a missing peer program is then a failure, not a skip.
bool UnderCI();
// Full path of a program on PATH, or empty.
std::string FindProgram(const std::string& name);
// Runs a program (argument vector, no shell) and returns its exit status; stdout into *out when given.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr, const std::string& input = "");
// The sqlite3 program's arguments on db, followed by sql when given: batch mode, waiting up to 30 s
// for a lock that a thread or child under test holds.
std::vector<std::string> SqliteArgs(const std::string& db, const std::string& sql = "");
std::string ReadFile(const std::string& path);
// Puts the program `from` at `to` (a hard link where the file system allows, else a copy): a
// program run from `to` finds the modules of that folder.
void PlaceProgram(const std::string& from, const std::string& to);
// Does `text` hold `piece`?
inline bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }
// How many times piece stands in text, without overlaps.
inline int Occurrences(const std::string& text, const std::string& piece) {
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}
// True when jq's filter holds for the JSON text (jq -e).
bool Jq(const std::string& json, const std::string& filter);
// md5sum's lower-case digest of a file, or empty when it cannot be read.
std::string Md5sum(const std::string& path);
// md5sum's lower-case digest of the bytes.
std::string Md5Of(const std::string& bytes);
// True when this process has no child at all, zombies included.
bool HasNoChildren();
void WriteFile(const std::string& path, const std::string& data);

}  // namespace testsupport

// Skips the test when a peer program is missing, or fails it under CI.
#define REQUIRE_PROGRAM(name)                                                                   \
  do {                                                                                          \
    if (::testsupport::FindProgram(name).empty()) {                                             \
      if (::testsupport::UnderCI()) FAIL() << "required program missing under CI: " << (name); \
      GTEST_SKIP() << "program not installed: " << (name);                                      \
    }                                                                                           \
  } while (0)
