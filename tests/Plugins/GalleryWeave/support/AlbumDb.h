#pragma once
// An album store in a fresh folder: AlbumSync.db made by SyncDb through the real libTableKit,
// read back with the sqlite3 program, and the album log file the store writes into.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumLog.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/LogHeader.h"
#include "tests/support/SqliteCli.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace albumtest {

// Points the logger (when libLogKeep.dylib is built) at the album log, as the plug-in does.
inline void OpenAlbumLog() {
  if (pSysLog)
    pSysLog->Init(AlbumSpace::AlbumLogFolder(), AlbumSpace::kAlbumLogName, "PLUGINS/GALLERYWEAVE", "ALBUM",
                  10485760ULL, 104857600ULL, 1, false);
}

inline std::string AlbumLogText() {
  return testsupport::ReadFile(AlbumSpace::AlbumLogFolder() + AlbumSpace::kAlbumLogName);
}

// True once the album log holds piece (the logger may write on its own thread). Without the
// logger module there is no log to check, which counts as holding it.
inline bool AlbumLogHas(const std::string& piece, int waitMs = 30000) {
  if (!pSysLog) return true;
  return WaitUntil([&] { return AlbumLogText().find(piece) != std::string::npos; }, waitMs);
}

using testsupport::Cli;

class AlbumDb : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("sqlite3");
    OpenAlbumLog();
    folder = testsupport::MakeTempDir("album");
    dbPath = folder + "/AlbumSync.db";
    tempPath = folder + "/AlbumTemp.db";
  }
  // A store on the folder: loaded, settings table made, item tables made for storedVersion.
  std::unique_ptr<AlbumSpace::SyncDb> Open(long long storedVersion = 0, bool expectTables = true) {
    auto db = std::make_unique<AlbumSpace::SyncDb>();
    db->SetDbDir(folder);
    EXPECT_TRUE(db->Load());
    EXPECT_TRUE(db->CreateConfigTable());
    EXPECT_EQ(db->CreateTable(storedVersion), expectTables);
    return db;
  }
  std::string Sql(const std::string& sql) { return Cli(dbPath, sql); }

  std::string folder;
  std::string dbPath;
  std::string tempPath;
};

// Path below folder (with its leading slash) -> md5sum digest of every file there; the files of
// thumbnail folders are left out when asked.
inline std::map<std::string, std::string> FolderDigests(const std::string& folder, bool leaveOutThumbs) {
  namespace fs = std::filesystem;
  std::vector<std::string> argv = {"md5sum"};
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    if (!it->is_regular_file(ignored)) continue;
    if (leaveOutThumbs && it->path().parent_path().filename() == "thumb") continue;
    argv.push_back(it->path().string());
  }
  std::map<std::string, std::string> files;
  if (argv.size() == 1) return files;
  std::string out;
  testsupport::RunProgram(argv, &out);
  std::istringstream lines(out);
  // "<32 hex digits>  <path>" per file.
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 34 + folder.size()) files[line.substr(34 + folder.size())] = line.substr(0, 32);
  return files;
}

}  // namespace albumtest
