#pragma once
// The instruction queue of a sync plug-in's manager and of each of its workers: any number of
// producers, one consumer thread that runs the instructions in queue order until a quit
// instruction.
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/ModuleBoundary.h"
#include "base/Thread/StdQueue.h"

namespace SystemTool {

// Traits names what the queue needs to know of the instruction type T:
//   using Kind = ...;                        // ordered, e.g. the operator enumeration
//   static Kind KindOf(const T& instruction);
//   static bool IsQuit(const T& instruction); // ends the consumer's loop
template <typename T, typename Traits>
class InstructionQueue {
 public:
  using Kind = typename Traits::Kind;

  // An instruction of a merged kind waits at most once: while one waits, another of the same kind
  // is dropped. Every other kind is queued as often as it comes.
  explicit InstructionQueue(std::set<Kind> mergedKinds = std::set<Kind>()) : m_mergedKinds(std::move(mergedKinds)) {}
  InstructionQueue(const InstructionQueue&) = delete;
  InstructionQueue& operator=(const InstructionQueue&) = delete;

  // Appends the instruction and wakes the consumer; false when it was merged into a waiting one.
  bool Add(T instruction) {
    if (m_mergedKinds.count(Traits::KindOf(instruction)) == 0) {
      m_items.Put(std::move(instruction));
      return true;
    }
    return m_items.ProduceUnless(std::move(instruction), [](const T& waiting, const T& incoming) {
      return Traits::KindOf(waiting) == Traits::KindOf(incoming);
    });
  }

  // Puts the instruction before every waiting one (the quit instruction of a stop).
  void AddFront(T instruction) { m_items.PutFront(std::move(instruction)); }

  // Drops every waiting instruction.
  void Clear() {
    m_items.RemoveIf([](const T&) { return true; });
  }

  // Drops every waiting instruction but a quit one, so that a stop under way still ends the
  // consumer.
  void ClearKeepQuit() {
    m_items.RemoveIf([](const T& waiting) { return !Traits::IsQuit(waiting); });
  }

  // A copy of the waiting instructions, oldest first.
  std::vector<T> Waiting() { return m_items.Waiting(); }
  std::size_t Size() { return m_items.Size(); }

  // The consumer's loop: takes the instructions one at a time in queue order and hands each to
  // handle(instruction), without any lock held; returns after handling a quit instruction. An
  // exception from handle goes to report(instruction, text) and the loop takes the next one.
  template <typename Handle, typename Report>
  void Listen(Handle&& handle, Report&& report) {
    for (;;) {
      std::optional<T> instruction = m_items.TakeNext();
      if (!instruction) continue;  // the wait failed (already printed); wait again
      try {
        handle(*instruction);
      } catch (...) {
        const std::string text = BoundaryDetail::Describe(std::current_exception());
        try {
          report(*instruction, text);
        } catch (...) {
        }
      }
      if (Traits::IsQuit(*instruction)) return;
    }
  }

 private:
  const std::set<Kind> m_mergedKinds;
  StdQueue<T> m_items;
};

}  // namespace SystemTool
