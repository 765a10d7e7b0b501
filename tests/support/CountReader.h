#pragma once
// Another process reading a store while its writer commits: the sqlite3 program asks for one
// count over and over on a thread of its own until Stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/TestEnv.h"

namespace testsupport {

class CountReader {
 public:
  CountReader(std::string db, std::string sql) : db_(std::move(db)), sql_(std::move(sql)) {
    thread_ = std::thread([this] {
      while (!done_.load()) {
        std::string out;
        if (RunProgram(SqliteArgs(db_, sql_), &out) != 0 || out.empty())
          ++failures_;
        else
          counts_.push_back(std::stoi(out));
      }
    });
  }
  ~CountReader() { Stop(); }
  CountReader(const CountReader&) = delete;
  CountReader& operator=(const CountReader&) = delete;

  void Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // After Stop: every read answered, there was one at least, and the count never went back.
  void ExpectEveryReadAnsweredAndNoCountBack() const {
    EXPECT_EQ(failures_, 0);
    ASSERT_FALSE(counts_.empty());
    for (std::size_t i = 1; i < counts_.size(); ++i) EXPECT_GE(counts_[i], counts_[i - 1]) << i;
  }

 private:
  const std::string db_;
  const std::string sql_;
  std::atomic<bool> done_{false};
  std::vector<int> counts_;
  int failures_ = 0;
  std::thread thread_;
};

}  // namespace testsupport
