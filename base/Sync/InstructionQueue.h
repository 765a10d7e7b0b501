#pragma once
// The instruction queue of a sync plug-in's manager and of each of its workers: any number of
// producers, one consumer thread that runs the instructions in queue order until a quit
// instruction.
#include <chrono>
#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/ModuleBoundary.h"
#include "base/Thread/StdQueue.h"

namespace SystemTool {

// Traits names what the queue needs to know of the instruction type T:
//   using Kind = ...;                        // ordered, e.g. the operator enumeration
//   static Kind KindOf(const T& instruction);
//   static bool IsQuit(const T& instruction); // ends the consumer's loop
// and, where a queue differs from the plain one:
//   static bool Absorbs(const T& waiting, const T& incoming);   // a waiting one takes the new one's place
//   static bool GoesAhead(const T& incoming, const T& waiting); // the new one is put in front of it
//   static constexpr bool kStopDropsWaiting = true;              // taking the quit drops what waits
//   static T Quit();                                             // what a queue thread's stop puts in front
//   static constexpr std::size_t kCapacity = 128;                // at most this many wait; more are refused
namespace QueueTraitsDetail {

template <typename Traits, typename T, typename = void>
struct HasAbsorbs : std::false_type {};
template <typename Traits, typename T>
struct HasAbsorbs<Traits, T, std::void_t<decltype(Traits::Absorbs(std::declval<const T&>(), std::declval<const T&>()))>>
    : std::true_type {};

template <typename Traits, typename T, typename = void>
struct HasGoesAhead : std::false_type {};
template <typename Traits, typename T>
struct HasGoesAhead<Traits, T,
                    std::void_t<decltype(Traits::GoesAhead(std::declval<const T&>(), std::declval<const T&>()))>>
    : std::true_type {};

template <typename Traits, typename = void>
struct DropsOnStop : std::false_type {};
template <typename Traits>
struct DropsOnStop<Traits, std::void_t<decltype(Traits::kStopDropsWaiting)>>
    : std::integral_constant<bool, Traits::kStopDropsWaiting> {};

template <typename Traits, typename = void>
struct CapacityOf : std::integral_constant<std::size_t, std::numeric_limits<std::size_t>::max()> {};
template <typename Traits>
struct CapacityOf<Traits, std::void_t<decltype(Traits::kCapacity)>>
    : std::integral_constant<std::size_t, Traits::kCapacity> {};

template <typename Traits, typename = void>
struct HasQuit : std::false_type {};
template <typename Traits>
struct HasQuit<Traits, std::void_t<decltype(Traits::Quit())>> : std::true_type {};

}  // namespace QueueTraitsDetail

template <typename T, typename Traits>
class InstructionQueue {
 public:
  using Kind = typename Traits::Kind;
  static constexpr bool kStopDropsWaiting = QueueTraitsDetail::DropsOnStop<Traits>::value;
  static constexpr std::size_t kCapacity = QueueTraitsDetail::CapacityOf<Traits>::value;

  // An instruction of a merged kind waits at most once: while one waits, another of the same kind
  // is dropped. Every other kind is queued as often as it comes.
  explicit InstructionQueue(std::set<Kind> mergedKinds = std::set<Kind>()) : m_mergedKinds(std::move(mergedKinds)), m_items(kCapacity) {}
  InstructionQueue(const InstructionQueue&) = delete;
  InstructionQueue& operator=(const InstructionQueue&) = delete;

  // Appends the instruction and wakes the consumer; false when it was merged into a waiting one
  // or the queue was full.
  bool Add(T instruction) {
    const QueuePlace place = Place(std::move(instruction));
    return place == QueuePlace::kBack || place == QueuePlace::kAhead;
  }

  // Add that tells where the instruction went: absorbed by a waiting one (a merged kind, or the
  // traits' Absorbs), refused by a full queue, ahead of a waiting one (the traits' GoesAhead) or
  // at the back.
  QueuePlace Place(T instruction) {
    const bool merged = m_mergedKinds.count(Traits::KindOf(instruction)) != 0;
    constexpr bool kCompares =
        QueueTraitsDetail::HasAbsorbs<Traits, T>::value || QueueTraitsDetail::HasGoesAhead<Traits, T>::value;
    if constexpr (!kCompares) {
      if (!merged) {  // nothing to compare with: no walk over what waits
        return m_items.Put(std::move(instruction)) ? QueuePlace::kBack : QueuePlace::kFull;
      }
    }
    return m_items.Place(
        std::move(instruction),
        [merged](const T& waiting, const T& incoming) {
          if (merged && Traits::KindOf(waiting) == Traits::KindOf(incoming)) return true;
          if constexpr (QueueTraitsDetail::HasAbsorbs<Traits, T>::value) return Traits::Absorbs(waiting, incoming);
          return false;
        },
        [](const T& incoming, const T& waiting) {
          if constexpr (QueueTraitsDetail::HasGoesAhead<Traits, T>::value)
            return Traits::GoesAhead(incoming, waiting);
          return false;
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

  // The next instruction, waiting at most the given time; empty on time-out and after Stop.
  std::optional<T> TakeFor(std::chrono::milliseconds wait) { return m_items.TakeFor(wait); }
  // The next instruction; empty after Stop.
  std::optional<T> Take() { return m_items.TakeNext(); }
  // Takes the front instruction without waiting, only when accept(front) holds.
  template <typename Accept>
  std::optional<T> TakeFrontIf(Accept accept) {
    return m_items.TakeFrontIf(std::move(accept));
  }
  // Ends every take, now and later, without a quit instruction; waiting ones stay unhandled.
  void Stop() { m_items.Stop(); }
  bool IsStopped() const { return m_items.IsStopped(); }
  // The plain queue underneath, for the taskers that hand it to their producers.
  StdQueue<T>& Items() { return m_items; }

  // A copy of the waiting instructions, oldest first.
  std::vector<T> Waiting() { return m_items.Waiting(); }
  std::size_t Size() { return m_items.Size(); }

  // The consumer's loop: takes the instructions one at a time in queue order and hands each to
  // handle(instruction), without any lock held; returns after handling a quit instruction, or once
  // the queue is stopped. Under kStopDropsWaiting the waiting ones are dropped as the quit is
  // taken. An exception from handle goes to report(instruction, text) and the loop takes the
  // next one.
  template <typename Handle, typename Report>
  void Listen(Handle&& handle, Report&& report) {
    for (;;) {
      std::optional<T> instruction = m_items.TakeNext();
      if (!instruction) {
        if (m_items.IsStopped()) return;
        continue;  // the wait failed (already printed); wait again
      }
      if (kStopDropsWaiting && Traits::IsQuit(*instruction)) Clear();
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
