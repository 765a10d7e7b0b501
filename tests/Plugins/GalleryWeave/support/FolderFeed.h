#pragma once
// The album change feed as a script: a loopback server that answers each folderChanges request
// with the next scripted page (and a refusal once the script is spent), records the version each
// request asked with, and runs a hook after a given page has been answered. Every other album path
// is refused, so the order index stays untouched. Notices are read back with python3's json.
#include <json/json.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "outside/cloud/album/AlbumApi.h"
#include "outside/standin/StandinServer.h"
#include "tests/support/TestEnv.h"

namespace albumtest {

class FolderFeed {
 public:
  FolderFeed() {
    server.Route("POST", standin::cloud::albumpaths::kFolderChanges, [this](const standin::Request& request) {
      std::lock_guard<std::mutex> lock(mutex);
      Json::Value body;
      Json::CharReaderBuilder builder;
      std::string error;
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      reader->parse(request.body.data(), request.body.data() + request.body.size(), &body, &error);
      asked.push_back(body["version"].asInt64());
      if (pages.empty()) return standin::Reply::Json(200, R"({"code":40000,"msg":"script spent","data":null})");
      standin::Reply reply = pages.front();
      pages.pop_front();
      // Before the answer leaves: what the hook changes holds when the client reads the page.
      if (onPage) onPage(static_cast<int>(asked.size()));
      return reply;
    });
  }
  bool Start() { return server.Start(); }
  std::string BaseUrl() const { return server.BaseUrl(); }

  // A page of the feed: hasMore, preVersion as given (a JSON text or number) and the albums.
  static Json::Value Page(bool hasMore, const Json::Value& preVersion, const Json::Value& albums) {
    Json::Value data(Json::objectValue);
    data["hasMore"] = hasMore;
    data["preVersion"] = preVersion;
    data["folderList"] = albums;
    Json::Value root(Json::objectValue);
    root["code"] = 0;
    root["msg"] = "ok";
    root["data"] = data;
    return root;
  }
  static Json::Value Album(const std::string& id, const std::string& name, int status = 0, int mode = 3,
                           const Json::Value& version = Json::Value("1")) {
    Json::Value a(Json::objectValue);
    a["folderId"] = id;
    a["folderName"] = name;
    a["clientPath"] = "/Pictures/" + name;
    a["status"] = status;
    a["createTime"] = static_cast<Json::Int64>(1700000000000LL);
    a["modifiedTime"] = static_cast<Json::Int64>(1700000000001LL);
    a["clientPathMode"] = mode;
    a["clientBucketId"] = static_cast<Json::Int64>(77);
    a["version"] = version;
    a["clientBucketDisplayName"] = name;
    return a;
  }
  void Add(const Json::Value& page) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    AddReply(standin::Reply::Json(200, Json::writeString(w, page)));
  }
  void AddReply(const standin::Reply& reply) {
    std::lock_guard<std::mutex> lock(mutex);
    pages.push_back(reply);
  }
  std::vector<long long> Asked() {
    std::lock_guard<std::mutex> lock(mutex);
    return asked;
  }

  // Called with the page number (from 1) as each scripted page is answered; set before Start.
  std::function<void(int)> onPage;
  standin::StandinServer server;
  std::mutex mutex;
  std::deque<standin::Reply> pages;
  std::vector<long long> asked;
};

// Each HAS_ALBUM_DATA notice among the texts, as python3's json reads it: "add=..;update=..;delete=.."
// with the ids comma-separated.
inline std::vector<std::string> AlbumNotices(const std::vector<std::string>& texts) {
  std::string input;
  for (const auto& t : texts)
    if (t.find("HAS_ALBUM_DATA") != std::string::npos) input += t + "\n";
  const char* script =
      "import json,sys\n"
      "for line in sys.stdin:\n"
      "  m=json.loads(line)['msg']\n"
      "  e=json.loads(m['exdata'])\n"
      "  print(';'.join(k+'='+','.join(str(i) for i in e.get(k,[])) for k in ('add','update','delete')))\n";
  std::string out;
  testsupport::RunProgram({"python3", "-c", script}, &out, input);
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (std::string::size_type end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out.substr(start, end - start));
  return lines;
}

}  // namespace albumtest
