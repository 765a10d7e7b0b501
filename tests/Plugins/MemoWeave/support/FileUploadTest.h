#pragma once
// The engine's file upload over the stand-in cloud disk: local files in a temporary folder, their
// File elements and resources, the digests the md5sum program gives, and the encryption module
// behind a double that can upper-case or refuse its buffer digests.
#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "base/ICipherLocker.h"
#include "tests/Plugins/MemoWeave/support/CipherDouble.h"
#include "tests/Plugins/MemoWeave/support/LocalUploadFile.h"
#include "tests/Plugins/MemoWeave/support/NotePassEngine.h"
#include "tests/support/TestBytes.h"

namespace notetest {

namespace paths = standin::cloud::paths;
using standin::cloud::CloudFault;
using SyncService::File;
using testsupport::Pattern;

constexpr std::int32_t kUploaded = 3;
constexpr std::int32_t kSpaceFull = 23000;
constexpr std::int32_t kNeedConfirm = 25999;
constexpr std::int32_t kLoadFailed = 20001;

class FileUploadTest : public NotePassEngine {
 public:
  void SetUp() override {
    NotePassEngine::SetUp();
    files = testsupport::MakeTempDir("upload");
    ASSERT_NE(D().cloudDiskClient, nullptr);
    ASSERT_NE(D().cipherLocker, nullptr) << "the encryption module did not load";
  }
  void TearDown() override {
    if (realCipher) D().cipherLocker = realCipher;
    NotePassEngine::TearDown();
  }

  // A local file of the given bytes, described as its File row describes it.
  std::shared_ptr<File> LocalFile(const std::string& name, const std::string& bytes, std::int32_t metaType = 3,
                                  const std::string& mime = "pdf") {
    return LocalUploadFile(files, "file-" + name, name, bytes, Md5Sum(bytes), metaType, mime);
  }
  std::shared_ptr<SyncService::Resource> LocalResource(const std::string& guid = "res-1") {
    auto resource = SyncService::NoteElementFactory::MakeResource(SyncService::NoteControlInfo::ResourceVersion);
    resource->guid = guid;
    resource->noteGuid = "note-1";
    resource->name = "shown name";
    return resource;
  }

  bool Upload(const std::shared_ptr<File>& file, std::int32_t& code,
              std::shared_ptr<SyncService::Resource> resource = nullptr) {
    if (!resource) resource = LocalResource();
    lastResource = resource;
    code = -12345;
    return D().UploadFile(file, resource, code);
  }

  // Announces the file as the engine would and scripts the next pre-upload answer about it: a
  // whole upload, with the members of extra on top. The announcement's result goes to *announced
  // when asked for (for a fatal check at the caller), else it is checked here.
  std::string AnswerNextPreUpload(const std::shared_ptr<File>& file, const Json::Value& extra,
                                  bool* announced = nullptr) {
    SyncService::CloudDiskFileInfo real;
    std::int32_t code = 0;
    const bool ok = D().cloudDiskClient->PreUpload(file, real, code);
    if (announced)
      *announced = ok;
    else
      EXPECT_TRUE(ok);
    Json::Value data(Json::objectValue);
    data["metaId"] = real.metaId;
    data["needUpload"] = true;
    data["needAsPart"] = false;
    data["uploadUrl"] = real.uploadUrl;
    for (const auto& key : extra.getMemberNames()) data[key] = extra[key];
    cloud.SetFault(paths::kPreUpload, Answer(0, data), 1);
    return real.metaId;
  }

  // Puts a stand-in in front of the encryption module for the rest of the test.
  CipherDouble& UseCipherDouble() {
    realCipher = D().cipherLocker;
    cipher = std::make_unique<CipherDouble>(realCipher);
    D().cipherLocker = cipher.get();
    return *cipher;
  }

  // Lower-case MD5 of the bytes, as the md5sum program gives it.
  static std::string Md5Sum(const std::string& bytes) {
    std::string out;
    EXPECT_EQ(testsupport::RunProgram({"md5sum"}, &out, bytes), 0);
    return out.substr(0, out.find(' '));
  }
  static std::string Md5SumOfFile(const std::string& path) {
    std::string out;
    EXPECT_EQ(testsupport::RunProgram({"md5sum", path}, &out), 0);
    return out.substr(0, out.find(' '));
  }

  // The note log from a mark on, once it holds piece (the logger writes on its own thread).
  std::string LogFrom(std::size_t mark, const std::string& piece) {
    std::string text;
    WaitUntil(
        [&] {
          const std::string all = LogText();
          text = all.size() > mark ? all.substr(mark) : std::string();
          return text.find(piece) != std::string::npos;
        },
        3000);
    return text;
  }
  std::size_t LogMark() { return LogText().size(); }

  // The CLOUD_SPACE_FULL messages the window got.
  std::vector<weavehost::SentMessage> SpaceFullMessages() {
    std::vector<weavehost::SentMessage> out;
    for (const auto& m : controller.Messages())
      if (Parse(m.text)["msg"]["cmd"].asString() == "CLOUD_SPACE_FULL") out.push_back(m);
    return out;
  }

  std::string files;
  std::shared_ptr<SyncService::Resource> lastResource;
  ICipherLocker* realCipher = nullptr;
  std::unique_ptr<CipherDouble> cipher;
};

}  // namespace notetest
