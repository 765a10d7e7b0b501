// The listener registry: registration and removal rules, firing order, and changes made by
// listeners while a firing runs.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ToolKit/PortHub/Src/EventBase.h"
#include "ToolKit/PortHub/Src/EventHandler.h"

namespace {
namespace OLMAR_UNITY_ID {

using SystemTool::EventArgs;
using SystemTool::EventHandler;
using SystemTool::EventListener;

// Owners with a known pointer order: low < high.
struct Owners {
  // Elements of one array compare by address in index order, which two separate objects would not
  // guarantee. The chars themselves are never read; only their addresses serve as owners.
  char slots[2];
  void* low() { return &slots[0]; }
  void* high() { return &slots[1]; }
};

// Every call of the recording listeners, as "<name>@<owner index>".
std::vector<std::string>* g_calls = nullptr;
// Alpha and Beta are plain functions and cannot capture, so they reach the running test's data
// through these two globals.
Owners* g_owners = nullptr;

// Reads g_owners, so it works only between SetUp and TearDown. An owner that is neither of the two
// shows up as "?" in the recorded call and fails the comparison.
std::string OwnerName(void* owner) { return owner == g_owners->low() ? "low" : owner == g_owners->high() ? "high" : "?"; }
// A plain function rather than a lambda, because removal by listener and the refusal of duplicates
// work only for those. A call for low with number 0 records "alpha@low#0". The response is
// overwritten, not appended, so the last listener to run decides what Fire returns.
void Alpha(EventPara& p) {
  g_calls->push_back("alpha@" + OwnerName(p.owner) + "#" + std::to_string(p.eventId));
  p.args->response = "alpha";
}
void Beta(EventPara& p) {
  g_calls->push_back("beta@" + OwnerName(p.owner) + "#" + std::to_string(p.eventId));
  p.args->response = "beta";
}

// Each call makes a new shared pointer, so when two results of L(Alpha) match, it is the function
// inside that was compared and not the pointer.
EventListener L(void (*f)(EventPara&)) { return std::make_shared<EventFunction>(f); }

class EventTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls = &calls;
    g_owners = &owners;
  }
  // The globals point into this fixture object, which is gone after the test, so they must not
  // outlive it.
  void TearDown() override {
    g_calls = nullptr;
    g_owners = nullptr;
  }
  // Starts from an empty response, so an empty result means that no listener wrote an answer. An
  // exception from a listener passes through to the test.
  std::string Fire(int eventId) {
    EventArgs args;
    args.request = "text";
    table.FireEvent(&sender, eventId, &args);
    return args.response;
  }
  // Answers 0 both for an owner that is not in the table and for one without a list for this
  // number. Tests that must tell the two apart look at the size of the snapshot itself.
  std::size_t ListSize(void* owner, int eventId) {
    auto snapshot = table.Snapshot();
    auto o = snapshot.find(owner);
    if (o == snapshot.end()) return 0;
    auto l = o->second.find(eventId);
    return l == o->second.end() ? 0 : l->second.size();
  }

  // Only the address matters: a firing needs a sender that is not null.
  int sender = 0;
  Owners owners;
  std::vector<std::string> calls;
  // Declared last and so destroyed first, while the calls and owners its listeners refer to still
  // exist.
  EventHandler table;
};

TEST(EventListenerMatch, OnlyTheSamePlainFunctionMatches) {
  auto lambda = [](EventPara&) {};
  struct Case {
    const char* what;
    // "held" stands for a listener already in the table, "given" for the one a caller passes in to
    // be compared with it.
    EventListener held, given;
    bool match;
  };
  const Case cases[] = {
      {"same plain function", L(Alpha), L(Alpha), true},
      {"other plain function", L(Alpha), L(Beta), false},
      {"same lambda wrapped twice", std::make_shared<EventFunction>(lambda), std::make_shared<EventFunction>(lambda),
       false},
      {"empty callables", std::make_shared<EventFunction>(), std::make_shared<EventFunction>(), false},
      {"null given", L(Alpha), nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(EventHandler::Matches(c.held, c.given), c.match) << c.what;
}

TEST_F(EventTableTest, FiringCallsOwnersInPointerOrderAndOnlyTheFiredNumber) {
  // Registered high first: the walk still serves the lower pointer first.
  ASSERT_TRUE(table.RegisterEvent(owners.high(), 0, L(Beta)));
  // Low's Alpha runs first and high's Beta second, so Beta's response replaces Alpha's although
  // Beta was registered earlier.
  ASSERT_TRUE(table.RegisterEvent(owners.low(), 0, L(Alpha)));
  // Would add a "beta@low#1" or "beta@low#0" entry if the firing did not keep to its number.
  ASSERT_TRUE(table.RegisterEvent(owners.low(), 1, L(Beta)));
  EXPECT_EQ(Fire(0), "beta");  // the later listener's answer stands
  EXPECT_EQ(calls, (std::vector<std::string>{"alpha@low#0", "beta@high#0"}));
}

TEST_F(EventTableTest, FiringWithoutSenderDataOrListenersCallsNothing) {
  EventArgs args;
  table.FireEvent(&sender, 0, &args);  // empty table
  // With a listener in place, the silence of the next two firings comes from the null sender and
  // the null data, not from an empty table.
  ASSERT_TRUE(table.RegisterEvent(owners.low(), 0, L(Alpha)));
  table.FireEvent(nullptr, 0, &args);
  table.FireEvent(&sender, 0, nullptr);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(args.response.empty());
}

TEST_F(EventTableTest, RegistrationRefusesNullOwnersAndMatchingListeners) {
  EXPECT_FALSE(table.RegisterEvent(nullptr, 0, L(Alpha)));
  // The refused call must not leave an entry for the null owner behind.
  EXPECT_TRUE(table.Snapshot().empty());
  EXPECT_TRUE(table.RegisterEvent(owners.low(), 0, L(Alpha)));
  // A new wrapper around the same function still counts as a duplicate for this owner and number.
  EXPECT_FALSE(table.RegisterEvent(owners.low(), 0, L(Alpha)));
  EXPECT_TRUE(table.RegisterEvent(owners.low(), 0, L(Beta)));
  EXPECT_TRUE(table.RegisterEvent(owners.high(), 0, L(Alpha)));  // another owner may hold it
  // Lambdas never match, so each one is added.
  auto lambda = [](EventPara&) {};
  EXPECT_TRUE(table.RegisterEvent(owners.low(), 0, std::make_shared<EventFunction>(lambda)));
  EXPECT_TRUE(table.RegisterEvent(owners.low(), 0, std::make_shared<EventFunction>(lambda)));
  // Alpha, Beta and the two lambdas make four; the refused second Alpha is not among them.
  EXPECT_EQ(ListSize(owners.low(), 0), 4u);
}

TEST_F(EventTableTest, RemovalsTakeOnlyWhatTheyName) {
  struct Case {
    const char* what;
    // Takes the table as an argument because every case gets a fresh one.
    std::function<bool(EventHandler&, Owners&)> remove;
    // What the call answers, which is not always whether something was removed: removal by
    // listener alone answers true on a filled table even when nothing matched.
    bool result;
    // The start is 2, 1, 1. Removal by number 0 gives 0, 1, 1: low is the first owner with such a
    // list and loses it whole, while high keeps its own.
    std::size_t low0, low1, high0;  // list sizes afterwards
  };
  // Each case starts from: low {0: Alpha, Beta; 1: Alpha}, high {0: Alpha}.
  const Case cases[] = {
      {"owner", [](EventHandler& t, Owners& o) { return t.UnRegisterEvent(o.low()); }, true, 0, 0, 1},
      {"absent owner", [](EventHandler& t, Owners&) { return t.UnRegisterEvent(reinterpret_cast<void*>(8)); }, false,
       2, 1, 1},
      {"null owner", [](EventHandler& t, Owners&) { return t.UnRegisterEvent(static_cast<void*>(nullptr)); }, false, 2,
       1, 1},
      {"owner and number", [](EventHandler& t, Owners& o) { return t.UnRegisterEvent(o.low(), 0); }, true, 0, 1, 1},
      {"owner and absent number", [](EventHandler& t, Owners& o) { return t.UnRegisterEvent(o.low(), 7); }, false, 2, 1,
       1},
      {"owner, number, listener",
       [](EventHandler& t, Owners& o) { return t.UnRegisterEvent(o.low(), 0, L(Beta)); }, true, 1, 1, 1},
      {"owner, number, unknown listener",
       [](EventHandler& t, Owners& o) { return t.UnRegisterEvent(o.high(), 0, L(Beta)); }, false, 2, 1, 1},
      {"number: first owner only", [](EventHandler& t, Owners&) { return t.UnRegisterEvent(0); }, true, 0, 1, 1},
      {"absent number", [](EventHandler& t, Owners&) { return t.UnRegisterEvent(9); }, false, 2, 1, 1},
      {"number and listener: first match only",
       [](EventHandler& t, Owners&) { return t.UnRegisterEvent(0, L(Alpha)); }, true, 1, 1, 1},
      {"number and unmatched listener",
       [](EventHandler& t, Owners&) {
         // A listener made on the spot matches nothing held, so here, unlike in the call without a
         // number, the answer is false.
         return t.UnRegisterEvent(0, std::make_shared<EventFunction>([](EventPara&) {}));
       },
       false, 2, 1, 1},
      {"listener: everywhere", [](EventHandler& t, Owners&) { return t.UnRegisterEvent(L(Alpha)); }, true, 1, 0, 0},
      {"listener that matches nothing: still true",
       [](EventHandler& t, Owners&) { return t.UnRegisterEvent(std::make_shared<EventFunction>([](EventPara&) {})); },
       true, 2, 1, 1},
      {"null listener", [](EventHandler& t, Owners&) { return t.UnRegisterEvent(EventListener()); }, false, 2, 1, 1},
  };
  for (const auto& c : cases) {
    EventHandler t;
    ASSERT_TRUE(t.RegisterEvent(owners.low(), 0, L(Alpha)));
    ASSERT_TRUE(t.RegisterEvent(owners.low(), 0, L(Beta)));
    ASSERT_TRUE(t.RegisterEvent(owners.low(), 1, L(Alpha)));
    ASSERT_TRUE(t.RegisterEvent(owners.high(), 0, L(Alpha)));
    EXPECT_EQ(c.remove(t, owners), c.result) << c.what;
    auto snapshot = t.Snapshot();
    // Does the work of ListSize for the local table t; one snapshot serves all three checks, so
    // they see the same state.
    auto size = [&](void* owner, int id) -> std::size_t {
      auto o = snapshot.find(owner);
      if (o == snapshot.end()) return 0;
      auto l = o->second.find(id);
      return l == o->second.end() ? 0 : l->second.size();
    };
    EXPECT_EQ(size(owners.low(), 0), c.low0) << c.what;
    EXPECT_EQ(size(owners.low(), 1), c.low1) << c.what;
    EXPECT_EQ(size(owners.high(), 0), c.high0) << c.what;
  }
}

// Each call takes the list of one owner, lowest pointer first: low on the first call, high on the
// second, and the third finds none and answers false.
TEST_F(EventTableTest, RemovalByNumberWalksOwnersOneCallAtATime) {
  ASSERT_TRUE(table.RegisterEvent(owners.high(), 0, L(Alpha)));
  ASSERT_TRUE(table.RegisterEvent(owners.low(), 0, L(Alpha)));
  EXPECT_TRUE(table.UnRegisterEvent(0));
  EXPECT_EQ(ListSize(owners.low(), 0), 0u);
  EXPECT_EQ(ListSize(owners.high(), 0), 1u);
  EXPECT_TRUE(table.UnRegisterEvent(0));
  EXPECT_FALSE(table.UnRegisterEvent(0));
  // Owner entries stay, with no lists left; removal by listener then still answers true.
  EXPECT_EQ(table.Snapshot().size(), 2u);
  EXPECT_TRUE(table.UnRegisterEvent(L(Alpha)));
  table.ClearTable();
  // Without any owner entry the same call answers false, so its result tells whether the table was
  // empty, not whether Alpha was found.
  EXPECT_FALSE(table.UnRegisterEvent(L(Alpha)));
}

// The thrower belongs to low and therefore runs first; its exception leaves the firing at once, so
// Beta on high is never called.
TEST_F(EventTableTest, ListenerErrorsReachTheFirerAndSkipTheRest) {
  auto thrower = std::make_shared<EventFunction>([](EventPara&) { throw std::runtime_error("listener broke"); });
  ASSERT_TRUE(table.RegisterEvent(owners.low(), 0, thrower));
  ASSERT_TRUE(table.RegisterEvent(owners.high(), 0, L(Beta)));
  EXPECT_THROW(Fire(0), std::runtime_error);
  EXPECT_TRUE(calls.empty());

  // A second table, because the fixture's own still holds the thrower. Registration accepts an
  // empty function, and the error comes only when it is called.
  EventHandler empty;
  ASSERT_TRUE(empty.RegisterEvent(owners.low(), 0, std::make_shared<EventFunction>()));
  EventArgs args;
  EXPECT_THROW(empty.FireEvent(&sender, 0, &args), std::bad_function_call);
}

// Listeners that change the table while it fires: the mutex must not be held during the call.
TEST_F(EventTableTest, ListenersMayChangeTheTableWhileItFires) {
  int removals = 0;
  // The first listener of low removes low's list for 0: the second one still runs in this firing.
  ASSERT_TRUE(table.RegisterEvent(owners.low(), 0, std::make_shared<EventFunction>([&](EventPara& p) {
    calls.push_back("remover");
    // Removes the very list being walked. Alpha still runs afterwards, so the walk must not depend
    // on the list stored in the table.
    removals += table.UnRegisterEvent(p.owner, 0) ? 1 : 0;
  })));
  ASSERT_TRUE(table.RegisterEvent(owners.low(), 0, L(Alpha)));
  ASSERT_TRUE(table.RegisterEvent(owners.high(), 0, L(Beta)));
  Fire(0);
  EXPECT_EQ(calls, (std::vector<std::string>{"remover", "alpha@low#0", "beta@high#0"}));
  EXPECT_EQ(removals, 1);
  calls.clear();
  // Now the removal shows: low has no list for 0 any more, and only high answers.
  Fire(0);
  EXPECT_EQ(calls, (std::vector<std::string>{"beta@high#0"}));
}

// The counterpart to the test above: a list already being served is finished, but an owner removed
// before its turn is not called. The walk must therefore check the table again before it serves
// the next owner.
TEST_F(EventTableTest, AnOwnerRemovedMidFiringIsSkipped) {
  ASSERT_TRUE(table.RegisterEvent(owners.low(), 0, std::make_shared<EventFunction>([&](EventPara&) {
    calls.push_back("low");
    table.UnRegisterEvent(owners.high());
    // Registering during a firing does not deadlock either.
    table.RegisterEvent(owners.low(), 5, L(Alpha));
  })));
  ASSERT_TRUE(table.RegisterEvent(owners.high(), 0, L(Beta)));
  Fire(0);
  EXPECT_EQ(calls, (std::vector<std::string>{"low"}));
  EXPECT_EQ(ListSize(owners.low(), 5), 1u);
}

// Firings from several threads while another registers and removes: run under the thread
// sanitizer this shows the table is guarded.
TEST_F(EventTableTest, ConcurrentFiringsAndChangesStayConsistent) {
  // Atomic because four firing threads may run the counter at the same time.
  std::atomic<int> seen{0};
  auto counter = std::make_shared<EventFunction>([&](EventPara&) { ++seen; });
  // Sits on low, which the changing thread never touches, so no firing may miss it.
  ASSERT_TRUE(table.RegisterEvent(owners.low(), 0, counter));
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    for (int i = 0; i < 2000; ++i) {
      // Adds and removes the whole owner high each round, so the set of owners itself changes
      // under the firings, not just one list.
      table.RegisterEvent(owners.high(), 0, std::make_shared<EventFunction>([](EventPara&) {}));
      table.UnRegisterEvent(owners.high());
    }
    stop = true;
  });
  std::vector<std::thread> firers;
  for (int t = 0; t < 4; ++t)
    firers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        // Each firing has its own data, so the threads share nothing but the table and the
        // counter.
        EventArgs args;
        table.FireEvent(&sender, 0, &args);
      }
    });
  for (auto& f : firers) f.join();
  changer.join();
  // 4 threads with 500 firings each make 2000 calls, however the changes fall between them.
  EXPECT_EQ(seen.load(), 2000);
}

// The host's operations: every function is wrapped anew, so only plain functions can be
// removed by listener; argument order of Listen differs from RegisterEvent's.
class HostView : public SystemTool::EventBase<SystemTool::IEventBase, EventArgs> {
 public:
  // Passes the host itself as the sender, which is never null. Only number 0 is fired, so
  // listeners on other numbers do not show in the result.
  std::string Fire0() {
    EventArgs args;
    Fire(this, 0, &args);
    return args.response;
  }
};

TEST_F(EventTableTest, HostOperationsForwardWithFreshListeners) {
  HostView host;
  EXPECT_TRUE(host.Listen(owners.low(), Alpha, 0));
  // Refused although Listen wraps Alpha anew, since the plain function inside is the same.
  EXPECT_FALSE(host.Listen(owners.low(), Alpha, 0));
  EXPECT_FALSE(host.Listen(nullptr, Alpha, 0));
  EXPECT_TRUE(host.Listen(owners.high(), [](EventPara& p) { p.args->response += "+lambda"; }, 0));
  // Low's Alpha sets "alpha" first, then high's lambda appends to it; the other order would lose
  // "+lambda".
  EXPECT_EQ(host.Fire0(), "alpha+lambda");
  EXPECT_FALSE(host.UnListen(0, [](EventPara&) {}));  // a lambda matches nothing
  EXPECT_TRUE(host.UnListen(owners.low(), Alpha, 0));
  EXPECT_FALSE(host.UnListen(owners.low(), Alpha, 0));
  // The lambda cannot be named as a listener, so it has to be removed by owner and number.
  EXPECT_TRUE(host.UnListen(owners.high(), 0));
  EXPECT_EQ(host.Fire0(), "");
  EXPECT_TRUE(host.Listen(owners.low(), Beta, 3));
  EXPECT_TRUE(host.UnListen(3, Beta));
  EXPECT_TRUE(host.UnListen(EventFunction(Beta)));  // table not empty: true
  // Low's entry has outlived its last list, so there is still an owner to remove; the second call
  // finds none.
  EXPECT_TRUE(host.UnListen(owners.low()));
  EXPECT_FALSE(host.UnListen(owners.low()));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
