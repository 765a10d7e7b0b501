// The to-do pull of a pass (the pages of cloud changes after the local USN, read into one list and
// paired by guid) against the stand-in cloud on loopback, at 1,000 and at 10,000 to-dos. The
// pull's time per item at 10,000 against its time per item at 1,000 (the reference, measured in
// the same run) must stay at most 1.5: a pull costs time in proportion to its items.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/ToDo/Business/ToDoBusinessClient.h"
#include "Plugins/MemoWeave/ToDo/Model/ToDoDBModule.h"
#include "Plugins/MemoWeave/ToDo/ToDoSyncWorkerPrivate.h"
#include "bench/MemoWeave/BenchFolder.h"
#include "bench/MemoWeave/BenchSync.h"
#include "outside/cloud/StandinCloud.h"

namespace {

using namespace SyncService;
using Clock = std::chrono::steady_clock;

constexpr int kToDoSyncType = 1;
constexpr int kRuns = 3;
// Every tenth to-do sits in the recycle bin: the "remove" lists are read too.
constexpr int kRemovedEvery = 10;
constexpr double kGrowthTarget = 1.5;
const char* const kToken = "tok-todo";

std::map<int, double> g_secondsPerItem;

void BM_ToDoPull(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  const std::string folder = memoweave_bench::MakeBenchFolder("todo-pull");
  if (folder.empty()) return state.SkipWithError("no bench folder");
  setenv("HOME", folder.c_str(), 1);
  standin::cloud::StandinCloud cloud;
  if (!cloud.Start()) return state.SkipWithError("no loopback server");
  const std::string openId = "open-todo-" + std::to_string(items);
  cloud.AddAccount(openId, kToken);
  for (int i = 0; i < items; ++i) {
    Json::Value item(Json::objectValue);
    item["guid"] = "todo-" + std::to_string(i) + "-5f0c2a9e-8d1b-4c37-a6e2-1b9d0c7e4f3a";
    item["content"] = "to-do number " + std::to_string(i);
    item["deleted"] = i % kRemovedEvery == 0 ? 0 : 1;
    item["createTime"] = static_cast<Json::Int64>(1700000000000LL + i);
    item["updateTime"] = static_cast<Json::Int64>(1700000000000LL + i);
    item["sort"] = i;
    cloud.SeedElement(openId, kToDoSyncType, "toDos", item);
  }

  NoteControlInfo* control = NoteControlInfo::GetInstance();
  memoweave_bench::SyncClient client;
  if (!client.Open(folder, cloud.BaseUrl(), openId, kToken))
    return state.SkipWithError("libTableKit.dylib could not be loaded");
  client.account.SetToDoUSN(0);

  double best = 0;
  std::size_t paired = 0;
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      ToDoSyncWorkerPrivate worker;
      worker.controlInfo = control;
      worker.accountHelper = &client.account;
      worker.businessClient = std::make_unique<ToDoBusinessClient>();
      worker.businessClient->InitCurl(false);
      worker.toDoDB = std::make_unique<ToDoDBModule>();
      worker.toDoDB->InitDB();
      ToDoSyncWorkerPrivate::Objects objects;
      const auto start = Clock::now();
      const bool pulled = worker.PullCloudSyncData(objects);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (!pulled) return state.SkipWithError("the pull failed");
      paired = objects.size();
      best = run == 0 ? seconds : std::min(best, seconds);
    }
  }
  if (paired != static_cast<std::size_t>(items)) state.SkipWithError("not every to-do was paired");
  g_secondsPerItem[items] = best / items;
  std::printf("to-do pull of %d items: %.3f s, %.2f us per item\n", items, best, best / items * 1e6);
  state.counters["us_per_item"] = best / items * 1e6;

  client.Close();
  cloud.Stop();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

BENCHMARK(BM_ToDoPull)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_secondsPerItem.count(1000) && g_secondsPerItem.count(10000) && g_secondsPerItem[1000] > 0) {
    const double growth = g_secondsPerItem[10000] / g_secondsPerItem[1000];
    std::printf("time per item at 10,000 / at 1,000: %.2f (target <= %.2f)\n", growth, kGrowthTarget);
  }
  return 0;
}
