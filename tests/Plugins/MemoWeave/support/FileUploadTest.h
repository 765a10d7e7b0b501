#pragma once
// The engine's file upload over the stand-in cloud disk: local files in a temporary folder, their
// File elements and resources, the digests the md5sum program gives, and a stand-in for the
// encryption module that can upper-case or refuse its buffer digests.
#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "base/ICipherLocker.h"
#include "tests/Plugins/MemoWeave/support/LocalUploadFile.h"
#include "tests/Plugins/MemoWeave/support/NotePassEngine.h"
#include "tests/support/TestBytes.h"

namespace fileupload {

namespace paths = standin::cloud::paths;
using standin::cloud::CloudFault;
using notepass::Answer;
using notepass::Occurrences;
using notepass::Status;
using SyncService::File;
using testsupport::Pattern;

constexpr std::int32_t kUploaded = 3;
constexpr std::int32_t kSpaceFull = 23000;
constexpr std::int32_t kNeedConfirm = 25999;
constexpr std::int32_t kLoadFailed = 20001;


inline std::string Upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The encryption module as loaded, with its buffer digest upper-cased or refused on demand.
class CipherDouble : public ICipherLocker {
 public:
  explicit CipherDouble(ICipherLocker* real) : m_real(real) {}
  void Reserved2() override {}
  int Encrypt(const std::string& plain, std::string& out, int mode, std::string key, std::string extra, int option,
              std::string tail) override {
    return m_real->Encrypt(plain, out, mode, key, extra, option, tail);
  }
  int Decrypt(const std::string& cipher, std::string& out, int mode, std::string key, std::string extra, int option,
              std::string tail) override {
    return m_real->Decrypt(cipher, out, mode, key, extra, option, tail);
  }
  std::string Md5Text(const std::string& text) override { return m_real->Md5Text(text); }
  void DeriveKey(std::string deviceId, std::string& out) override { m_real->DeriveKey(deviceId, out); }
  void Reserved7() override {}
  void Reserved8() override {}
  void Reserved9() override {}
  void Reserved10() override {}
  void Reserved11() override {}
  std::string Md5Buffer(const void* data, std::uint32_t length) override {
    ++calls;
    if (refusals > 0) {
      --refusals;
      return std::string();
    }
    const std::string digest = m_real->Md5Buffer(data, length);
    return upperCase ? Upper(digest) : digest;
  }
  void Reserved13() override {}
  std::string Md5File(const std::string& path) override { return m_real->Md5File(path); }
  void Reserved15() override {}
  void Reserved16() override {}
  void Reserved17() override {}
  std::string LastErrorText() override { return m_real->LastErrorText(); }

  bool upperCase = false;
  int refusals = 0;  // the next this many digests come back empty
  int calls = 0;

 private:
  ICipherLocker* m_real;
};

class FileUploadTest : public notepass::NotePassEngine {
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
    return uploadtest::LocalUploadFile(files, "file-" + name, name, bytes, Md5Sum(bytes), metaType, mime);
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
          const std::string all = notepass::LogText();
          text = all.size() > mark ? all.substr(mark) : std::string();
          return text.find(piece) != std::string::npos;
        },
        3000);
    return text;
  }
  std::size_t LogMark() { return notepass::LogText().size(); }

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

}  // namespace fileupload
