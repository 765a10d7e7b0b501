#pragma once
// A change feed as a script: a loopback server that answers each request to one path with the next
// scripted page (and a refusal once the script is spent), records the version each request asked
// with, and runs a hook before the answer leaves. Every other album path is refused.
#include <json/json.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/standin/StandinServer.h"

namespace albumtest {

class ScriptedFeed {
 public:
  // hookWhenSpent: whether the hook also runs for requests that meet the spent script.
  ScriptedFeed(const char* path, bool emitUtf8, bool hookWhenSpent) : emitUtf8(emitUtf8) {
    server.Route("POST", path, [this, hookWhenSpent](const standin::Request& request) {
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
          hook = onPage;
        } else if (hookWhenSpent) {
          hook = onPage;
        }
      }
      // Before the answer leaves: what the hook sees or changes holds when the client reads the page.
      if (hook) hook(page);
      return reply;
    });
  }
  bool Start() { return server.Start(); }
  // The server stops before the pages and answers its handler reads are freed.
  ~ScriptedFeed() { server.Stop(); }
  ScriptedFeed(const ScriptedFeed&) = delete;
  ScriptedFeed& operator=(const ScriptedFeed&) = delete;
  std::string BaseUrl() const { return server.BaseUrl(); }

  // The envelope of a successful answer around data.
  static Json::Value Envelope(const Json::Value& data) {
    Json::Value root(Json::objectValue);
    root["code"] = 0;
    root["msg"] = "ok";
    root["data"] = data;
    return root;
  }
  void Add(const Json::Value& page) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    if (emitUtf8) w["emitUTF8"] = true;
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

 private:
  bool emitUtf8;
};

}  // namespace albumtest
