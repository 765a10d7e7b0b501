#pragma once
// The item change feed as a script: a loopback server that answers each changes request with the
// next scripted page (and a refusal once the script is spent), records the version each request
// asked with, and runs a hook before a given page is answered. Every other album path is refused.
#include <json/json.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "outside/cloud/album/AlbumApi.h"
#include "outside/standin/StandinServer.h"

namespace albumtest {

class ItemFeed {
 public:
  ItemFeed() {
    server.Route("POST", standin::cloud::albumpaths::kChanges, [this](const standin::Request& request) {
      std::function<void(int)> hook;
      standin::Reply reply = standin::Reply::Json(200, R"({"code":40000,"msg":"script spent","data":null})");
      int page = 0;
      {
        std::lock_guard<std::mutex> lock(mutex);
        Json::Value body;
        Json::CharReaderBuilder builder;
        std::string error;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        reader->parse(request.body.data(), request.body.data() + request.body.size(), &body, &error);
        asked.push_back(body["version"].asInt64());
        page = static_cast<int>(asked.size());
        if (!pages.empty()) {
          reply = pages.front();
          pages.pop_front();
        }
        hook = onPage;
      }
      // Before the answer leaves: what the hook sees or changes holds when the client reads the page.
      if (hook) hook(page);
      return reply;
    });
  }
  bool Start() { return server.Start(); }
  std::string BaseUrl() const { return server.BaseUrl(); }

  // A page of the feed: hasMore and preVersion as given (any JSON type) and the items.
  static Json::Value Page(const Json::Value& hasMore, const Json::Value& preVersion, const Json::Value& items) {
    Json::Value data(Json::objectValue);
    data["serverTime"] = static_cast<Json::Int64>(1700000000000LL);
    data["hasMore"] = hasMore;
    data["preVersion"] = preVersion;
    data["metaList"] = items;
    Json::Value root(Json::objectValue);
    root["code"] = 0;
    root["msg"] = "ok";
    root["data"] = data;
    return root;
  }
  // An item with every key the feed carries.
  static Json::Value Item(const std::string& metaId, int status = 2, const std::string& fileName = "") {
    Json::Value i(Json::objectValue);
    i["userId"] = "u1";
    i["clientPath"] = "/DCIM/Camera";
    i["fileName"] = fileName.empty() ? metaId + ".jpg" : fileName;
    i["clientPathAlias"] = "Camera";
    i["mediaFormat"] = "jpg";
    i["mediaType"] = 1;
    i["deviceModel"] = "phone";
    i["duration"] = static_cast<Json::Int64>(0);
    i["width"] = 640;
    i["height"] = 480;
    i["dimension"] = "640x480";
    i["clientCreateTime"] = static_cast<Json::Int64>(1700000000123LL);
    i["status"] = status;
    i["metaId"] = metaId;
    i["version"] = static_cast<Json::Int64>(11);
    i["groupId"] = "0";
    i["indexInGroup"] = 0;
    i["groupType"] = 0;
    i["orientation"] = 90;
    i["isLivePhoto"] = 0;
    i["clientBucketId"] = static_cast<Json::Int64>(-1739451234LL);
    i["longitude"] = 116.5;
    i["latitude"] = 39.25;
    i["geoHash"] = "wx4g";
    i["cameraRefocus"] = 0;
    i["domainUrl"] = "http://127.0.0.1/astore";
    i["folderId"] = "f1";
    i["clientPathMode"] = 0;
    i["clientSource"] = "3";
    i["createTime"] = static_cast<Json::Int64>(1700000000200LL);
    i["modifiedTime"] = static_cast<Json::Int64>(1700000000300LL);
    i["damaged"] = false;
    Json::Value storage(Json::objectValue);
    storage["totalSize"] = static_cast<Json::Int64>(2048);
    storage["singleFilePartCheckSum"] = "0123456789abcdef0123456789abcdef";
    storage["checkSumVersion"] = "1";
    i["storage"] = storage;
    Json::Value ext(Json::objectValue);
    ext["k"] = "v";
    i["extAttrMap"] = ext;
    return i;
  }
  // n items with ids <prefix>1 .. <prefix>n.
  static Json::Value Items(const std::string& prefix, int first, int n) {
    Json::Value list(Json::arrayValue);
    for (int k = first; k < first + n; ++k) list.append(Item(prefix + std::to_string(k)));
    return list;
  }
  void Add(const Json::Value& page) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    w["emitUTF8"] = true;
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
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    asked.clear();
    pages.clear();
  }

  // Called with the page number (from 1) as each request is answered.
  std::function<void(int)> onPage;
  standin::StandinServer server;
  std::mutex mutex;
  std::deque<standin::Reply> pages;
  std::vector<long long> asked;
};

}  // namespace albumtest
