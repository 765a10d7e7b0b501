// A small host for the business clients' tests that need a folder of their own: copied into a
// temporary folder with the modules the test puts beside it (libTableKit, and libWireFetch or
// the short time-out forwarder under that name, or none). It signs one account in and posts
// getSyncState the given number of times on one client object, one line per result.
// Usage: BusinessClientHost <real libWireFetch path or -> <db folder> <host address> <openId>
//        <token> <posts>
// Output: "result init=<0|1>", then "result post=<0|1> code=<n>" per post; the loaders may print
// other lines about modules missing from the folder.
#include <cstdlib>
#include <iostream>
#include <string>

#include <json/json.h>

#include "Plugins/MemoWeave/Common/Business/BusinessClientModule.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "outside/weavehost/RecordingController.h"

namespace {

constexpr int kUsageError = 64;
constexpr int kSetupError = 3;
constexpr int kArgumentCount = 7;
const char* const kForwardVariable = "OLMAR_WIREFETCH_FORWARD";
const char* const kSyncStatePath = "/tbusiness/sync/getSyncState";

int Run(char** argv) {
  const std::string realModule = argv[1];
  if (realModule != "-") setenv(kForwardVariable, realModule.c_str(), 1);
  const std::string dbFolder = argv[2];
  const std::string host = argv[3];
  int posts = std::atoi(argv[6]);

  using namespace SyncService;
  NoteControlInfo* control = NoteControlInfo::GetInstance();
  weavehost::RecordingController controller;
  controller.SetHost(host);
  control->SetSyncController(&controller);
  control->UpdateHostAddr();

  DatabaseHelper database;
  if (!database.ConfigDBPath(dbFolder.c_str())) {
    std::cout << "no database" << std::endl;
    control->SetSyncController(nullptr);
    return kSetupError;
  }
  control->SetDatabaseHelper(&database);
  AccountHelper account;
  account.Init();
  account.SetOpenID(argv[4]);
  account.SetToken(argv[5]);
  control->SetAccountHelper(&account);

  {
    BusinessClientModule client;
    const bool loaded = client.InitCurl(false);
    std::cout << "result init=" << (loaded ? 1 : 0) << std::endl;
    for (int i = 0; i < posts; ++i) {
      std::int32_t code = 0;
      std::string msg;
      Json::Value data;
      bool ok = client.Post(host + kSyncStatePath, "{ \"type\": 0 }", code, msg, data);
      std::cout << "result post=" << (ok ? 1 : 0) << " code=" << code << std::endl;
    }
  }
  control->SetAccountHelper(nullptr);
  control->SetDatabaseHelper(nullptr);
  control->SetSyncController(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != kArgumentCount) {
    std::cerr << "usage: BusinessClientHost <libWireFetch|-> <db folder> <host> <openId> <token> <posts>\n";
    return kUsageError;
  }
  try {
    return Run(argv);
  } catch (const std::exception& e) {
    std::cout << "exception: " << e.what() << std::endl;
  } catch (...) {
    std::cout << "exception" << std::endl;
  }
  return kSetupError;
}
