#pragma once
// The stand-in cloud with one signed-in account, a NoteSync.db with the note and File tables, a
// storage folder for resource files, and helpers to seed the cloud and read rows back.
#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/Business/NoteBusinessClient.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"
#include "outside/cloud/CloudPaths.h"
#include "tests/Plugins/MemoWeave/support/NoteLog.h"
#include "tests/Plugins/MemoWeave/support/SignedInCloud.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace notetest {

const char* const kEmptyNoteTables = "delete from Note; delete from Tag; delete from Resource; delete from NoteBook;";

// The guids of these kinds a combineSync body carries: created, updated, then removed and
// deleted, each in body order.
inline std::vector<std::string> PacketGuids(const Json::Value& body, const std::vector<const char*>& kinds) {
  std::vector<std::string> guids;
  for (const char* group : {"createSync", "updateSync"})
    for (const char* kind : kinds)
      for (const auto& e : body[group][kind]) guids.push_back(e["guid"].asString());
  for (const char* which : {"remove", "delete"})
    for (const char* kind : kinds)
      for (const auto& g : body["deleteSync"][which][kind]) guids.push_back(g.asString());
  return guids;
}

// A fault answering this HTTP status instead of running the path.
inline standin::cloud::CloudFault Status(int status) {
  standin::cloud::CloudFault f;
  f.transport.status = status;
  return f;
}

// A fault answering this envelope instead of running the path.
inline standin::cloud::CloudFault Answer(int code, const Json::Value& data = Json::Value(),
                                         const std::string& msg = "scripted") {
  standin::cloud::CloudFault f;
  f.replaceEnvelope = true;
  f.envelopeCode = code;
  f.envelopeMsg = msg;
  f.envelopeData = data;
  return f;
}

// The server handles the request; its answer never arrives whole.
inline standin::cloud::CloudFault Cut() {
  standin::cloud::CloudFault f;
  f.transport.closeAfterBytes = 10;
  return f;
}

// Public, so that tables of cases can drive it through lambdas.
class NotePassCloud : public SignedInCloud<SyncService::NoteBusinessClient> {
 public:
  using SignedInCloud::account;
  using SignedInCloud::cloud;
  using SignedInCloud::control;
  using SignedInCloud::controller;
  using NotesDb::Cli;
  using NotesDb::Rows;

  void SetUp() override {
    SignedInCloud::SetUp();
    OpenNoteLog();
    control->SetControl(SyncService::NoteControlInfo::SyncOn);
    SyncService::NoteDBModule tables;
    ASSERT_TRUE(tables.InitNoteBookTable());
    ASSERT_TRUE(tables.InitNoteTable());
    ASSERT_TRUE(tables.InitTagTable());
    ASSERT_TRUE(tables.InitResourceTable());
    ASSERT_TRUE(SyncService::FileDBModule().InitDB());
    storage = testsupport::MakeTempDir("storage");
    control->SetStoragePath(storage);
    resourceFolder = control->GetResourceAssets();
    ASSERT_FALSE(resourceFolder.empty());
    noteDB = std::make_unique<SyncService::NoteDBModule>();
    fileDB = std::make_unique<SyncService::FileDBModule>();
  }
  void TearDown() override {
    noteDB.reset();
    fileDB.reset();
    control->SetControl(SyncService::NoteControlInfo::SyncOn);
    control->SetStoragePath("");
    SignedInCloud::TearDown();
  }

  // A fresh cloud account that the client signs in as from now on.
  void UseAccount(const std::string& openId) {
    const std::string token = "tok-" + openId;
    cloud.AddAccount(openId, token);
    account->SetOpenID(openId);
    account->SetToken(token);
    seedAccount = openId;
  }
  // A fresh account over tables emptied by emptying, with no faults, requests or window messages
  // left from before.
  void FreshAccount(const std::string& openId, const char* emptying = kEmptyNoteTables) {
    UseAccount(openId);
    Cli(emptying);
    cloud.ClearFaults();
    cloud.ClearRequests();
    controller.Clear();
  }

  int64_t Seed(const std::string& kind, const std::string& json) { return Seed(kind, Parse(json), json); }
  // An element of the account; its USN, which must be positive (what names it in the failure).
  int64_t Seed(const std::string& kind, const Json::Value& element, const std::string& what) {
    int64_t usn = cloud.SeedElement(seedAccount, kNotes, kind, element);
    EXPECT_GT(usn, 0) << what;
    return usn;
  }

  // Column name -> text of the row with this guid; empty when there is none. NULL reads "<null>".
  std::map<std::string, std::string> RowOf(const std::string& table, const std::string& guid) {
    std::vector<std::string> names;
    for (const auto& column : Rows("pragma table_info(" + table + ");")) names.push_back(column.at(1));
    std::string select = "select ";
    for (std::size_t i = 0; i < names.size(); ++i)
      select += (i ? ", " : "") + std::string("ifnull(") + names[i] + ", '<null>')";
    select += " from " + table + " where guid = " + SystemTool::SqlText::Literal(guid) + ";";
    std::map<std::string, std::string> row;
    const auto rows = Rows(select);
    if (rows.empty()) return row;
    for (std::size_t i = 0; i < names.size() && i < rows[0].size(); ++i) row[names[i]] = rows[0][i];
    return row;
  }
  // Requests the stand-in took at this path.
  std::size_t Count(const std::string& path) const { return cloud.RequestsTo(path).size(); }
  // Rows marked dirty, over all of these tables.
  int DirtyRows(const std::vector<std::string>& tables) {
    std::string sql = "select ";
    for (std::size_t i = 0; i < tables.size(); ++i)
      sql += (i ? " + " : "") + std::string("(select count(*) from ") + tables[i] + " where dirty = 1)";
    return std::stoi(Rows(sql + ";").at(0).at(0));
  }
  int CountRows(const std::string& table) {
    const auto rows = Rows("select count(*) from " + table + ";");
    return rows.empty() ? -1 : std::stoi(rows[0][0]);
  }

  std::shared_ptr<SyncService::Note4> CloudNote(const std::string& guid, int type = 1) {
    auto note = std::dynamic_pointer_cast<SyncService::Note4>(
        SyncService::NoteElementFactory::MakeNote(SyncService::NoteControlInfo::NoteVersion));
    note->guid = guid;
    note->title = "title of " + guid;
    note->contentNote = "<p>" + guid + "</p>";
    note->noteBookGuid = "nb";
    note->type = type;
    note->updateSequenceNum = 5;
    return note;
  }
  std::shared_ptr<SyncService::Tag> CloudTag(const std::string& guid, const std::string& noteGuid, int deleted = 1) {
    auto tag = SyncService::NoteElementFactory::MakeTag(SyncService::NoteControlInfo::TagVersion);
    tag->guid = guid;
    tag->noteGuid = noteGuid;
    tag->name = "tag " + guid;
    tag->deleted = deleted;
    tag->updateSequenceNum = 5;
    return tag;
  }
  // A cloud resource; with bytes its file is seeded on the cloud disk and key is its meta id.
  std::shared_ptr<SyncService::Resource> CloudResource(const std::string& guid, const std::string& noteGuid,
                                                      const std::string& mime, const std::string& name,
                                                      const std::string& bytes = std::string()) {
    auto resource = SyncService::NoteElementFactory::MakeResource(SyncService::NoteControlInfo::ResourceVersion);
    resource->guid = guid;
    resource->noteGuid = noteGuid;
    resource->mime = mime;
    resource->name = name;
    resource->updateSequenceNum = 5;
    resource->domainAddr = cloud.FileServiceUrl();
    if (!bytes.empty()) resource->resourceKey = cloud.SeedFile(kOpenId, name, bytes, 3, mime);
    return resource;
  }

  // A clean local row of the cloud's making.
  void PutLocalRow(const std::string& table, const std::string& guid, const std::string& noteGuid = "n0") {
    std::shared_ptr<SyncService::IElement> element;
    if (table == "Note") {
      auto note = CloudNote(guid);
      note->updateSequenceNum = 1;
      element = note;
    } else if (table == "Tag") {
      element = CloudTag(guid, noteGuid);
    } else {
      element = CloudResource(guid, noteGuid, "table", "grid");
    }
    element->updateSequenceNum = 1;
    ASSERT_TRUE(noteDB->WriteCloudElementLocally(element)) << guid;
  }
  // A local edit of a note: dirty, an update, with the given lock.
  void PutDirtyNote(const std::string& guid, int syncLock = 0) {
    PutLocalRow("Note", guid);
    Cli("update Note set dirty = 1, localDataStatus = 2, syncLock = " + std::to_string(syncLock) + " where guid = " +
        SystemTool::SqlText::Literal(guid) + ";");
  }
  // A tag added locally to a clean note.
  void PutDirtyTag(const std::string& guid, const std::string& noteGuid) {
    PutLocalRow("Note", noteGuid);
    PutLocalRow("Tag", guid, noteGuid);
    Cli("update Tag set dirty = 1, localDataStatus = 1 where guid = " + SystemTool::SqlText::Literal(guid) + ";");
  }

  std::string seedAccount = kOpenId;
  std::string storage;
  std::string resourceFolder;
  std::unique_ptr<SyncService::NoteDBModule> noteDB;
  std::unique_ptr<SyncService::FileDBModule> fileDB;
};

}  // namespace notetest
