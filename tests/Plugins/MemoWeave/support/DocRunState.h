#pragma once
// The document page's store folder as a weavehost child leaves it, for the tests that run the
// child again over it: cloud documents seeded, a document filed here, and what the folder and the
// cloud hold afterwards.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "outside/cloud/StandinCloud.h"
#include "outside/cloud/SyncStore.h"
#include "tests/support/TestEnv.h"

namespace docrun {

// A live text document in the cloud with its file.
inline void SeedCloudDocument(standin::cloud::StandinCloud& cloud, const std::string& openId, const std::string& guid,
                              const std::string& name, const std::string& bytes, int64_t time) {
  Json::Value d(Json::objectValue);
  d["guid"] = guid;
  d["name"] = name;
  d["mime"] = "txt";
  d["documentKey"] = cloud.SeedFile(openId, name, bytes, 3, "txt");
  d["domainAddr"] = cloud.FileServiceUrl();
  d["documentSize"] = static_cast<int>(bytes.size());
  d["deleted"] = 1;
  d["createTime"] = static_cast<Json::Int64>(time);
  d["updateTime"] = static_cast<Json::Int64>(time);
  ASSERT_GE(cloud.SeedElement(openId, standin::cloud::kSyncDocuments, "documents", d), 0);
}

// A new document as the window files it in the store folder db: a dirty row, its file row and the file.
inline void FileLocalDocument(const std::string& db, const std::string& guid, const std::string& name,
                              const std::string& bytes) {
  namespace fs = std::filesystem;
  const std::string path = db + "/storage/Note/Document/" + guid + "/" + name;
  fs::create_directories(fs::path(path).parent_path());
  testsupport::WriteFile(path, bytes);
  std::string md5;
  testsupport::RunProgram({"md5sum"}, &md5, bytes);
  const std::string sql =
      "insert into Document (guid, deleted, updateSequenceNum, createTime, updateTime, name, mime, documentSize, "
      "fileID, dirty, localDataStatus) values ('" + guid + "', 1, -1, 1767226000000, 1767226000000, '" + name +
      "', 'txt', " + std::to_string(bytes.size()) + ", 'f-" + guid + "', 1, 21);"
      "insert into File (guid, status, path, fileSize, checkSum, fileCreateTime, metaType, mimeType) values ('f-" +
      guid + "', 1, '" + path + "', " + std::to_string(bytes.size()) + ", '" + md5.substr(0, 32) + "', 0, 3, 'txt');";
  std::string out;
  EXPECT_EQ(testsupport::RunProgram(testsupport::SqliteArgs(db + "/NoteSync.db", sql), &out), 0) << out;
}

// The files below the store folder db by size, then the cloud's documents of openId with the
// first bytes of their files: one line each, sorted.
inline std::string FilesAndCloudDocuments(standin::cloud::StandinCloud& cloud, const std::string& openId,
                                          const std::string& db) {
  namespace fs = std::filesystem;
  std::string out;
  const std::string folder = db + "/storage/Note/Document/";
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = testsupport::ReadFile(e.path().string());
  for (const auto& f : files) out += "file " + f.first + " " + std::to_string(f.second.size()) + "B\n";
  const Json::Value docs = cloud.Snapshot(openId)["sync"][std::to_string(standin::cloud::kSyncDocuments)]["documents"];
  std::map<std::string, std::string> cloudDocs;
  for (const Json::Value& d : docs) {
    const std::string bytes = cloud.FileBytes(d["documentKey"].asString());
    cloudDocs[d["guid"].asString()] += d["name"].asString() + " deleted=" + d["deleted"].asString() +
                                       " size=" + d["documentSize"].asString() + " file=" +
                                       std::to_string(bytes.size()) + "B:" + bytes.substr(0, 16) + ";";
  }
  for (const auto& c : cloudDocs) out += "cloud " + c.first + " " + c.second + "\n";
  return out;
}

}  // namespace docrun
