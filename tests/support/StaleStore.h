#pragma once
// A store older than its folder and the cloud, as a power cut after the last checkpoint leaves
// it: a copy taken by the sqlite3 program's online backup while the engine runs, put back once
// the engine let the file go. The copy holds only what was committed when it was taken.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "tests/support/TestEnv.h"

namespace testsupport {

// Copies the live store db to copy with "sqlite3 .backup"; waits up to 30 s for a writer.
inline ::testing::AssertionResult BackUpStore(const std::string& db, const std::string& copy) {
  std::string out;
  const int rc = RunProgram({"sqlite3", "-batch", "-cmd", ".timeout 30000", db, ".backup '" + copy + "'"}, &out);
  if (rc != 0) return ::testing::AssertionFailure() << "sqlite3 .backup of " << db << " ended with " << rc << ": " << out;
  if (!std::filesystem::exists(copy)) return ::testing::AssertionFailure() << "no copy of " << db << " at " << copy;
  return ::testing::AssertionSuccess();
}

// Puts the copy back over db. The journals beside db belong to the newer file and go with it.
inline ::testing::AssertionResult PutStoreBack(const std::string& copy, const std::string& db) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const char* side : {"-wal", "-shm", "-journal"}) fs::remove(db + side, ec);
  fs::copy_file(copy, db, fs::copy_options::overwrite_existing, ec);
  if (ec) return ::testing::AssertionFailure() << "cannot put " << copy << " back over " << db << ": " << ec.message();
  return ::testing::AssertionSuccess();
}

// One row of a stale-store table: the account the run uses, what the copy holds, and the request
// it is taken at.
struct StaleCase {
  const char* openId;
  const char* what;
  const char* path;
  int skip;  // the copy is taken at the request after this many of those the test counts
};

// A request hook that copies db at the request after `skip` of those `counts` takes. The
// stand-ins serve requests on several threads, so it counts and copies under a lock. Hand it to
// a request log through std::ref; `beforeCopy` runs just before the copy, under the same lock.
template <typename Request>
class CopyAtRequestOf {
 public:
  CopyAtRequestOf(std::string db, std::string copy, int skip, std::function<bool(const Request&)> counts,
                  std::function<void()> beforeCopy = nullptr)
      : db_(std::move(db)), copy_(std::move(copy)), skip_(skip), counts_(std::move(counts)),
        beforeCopy_(std::move(beforeCopy)) {}

  void operator()(const Request& request) {
    std::lock_guard<std::mutex> held(lock_);
    if (!counts_(request) || ++seen_ != skip_ + 1) return;
    if (beforeCopy_) beforeCopy_();
    copied_ = BackUpStore(db_, copy_);
  }
  bool Copied() {
    std::lock_guard<std::mutex> held(lock_);
    return copied_;
  }

 private:
  std::mutex lock_;
  const std::string db_;
  const std::string copy_;
  const int skip_;
  const std::function<bool(const Request&)> counts_;
  const std::function<void()> beforeCopy_;
  int seen_ = 0;
  bool copied_ = false;
};

// The stand-in clouds' request logs hand over one text line per request.
using CopyAtRequest = CopyAtRequestOf<std::string>;

}  // namespace testsupport
