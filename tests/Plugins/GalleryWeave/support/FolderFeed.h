#pragma once
// The album change feed as a script on the folderChanges path; every other album path is refused,
// so the order index stays untouched. Notices are read back with python3's json.
#include <json/json.h>

#include <string>
#include <vector>

#include "outside/cloud/album/AlbumApi.h"
#include "tests/Plugins/GalleryWeave/support/ScriptedFeed.h"
#include "tests/support/TestEnv.h"

namespace albumtest {

class FolderFeed : public ScriptedFeed {
 public:
  FolderFeed() : ScriptedFeed(standin::cloud::albumpaths::kFolderChanges, false, false) {}

  // A page of the feed: hasMore, preVersion as given (a JSON text or number) and the albums.
  static Json::Value Page(bool hasMore, const Json::Value& preVersion, const Json::Value& albums) {
    Json::Value data(Json::objectValue);
    data["hasMore"] = hasMore;
    data["preVersion"] = preVersion;
    data["folderList"] = albums;
    return Envelope(data);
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
