#pragma once
// One wake-up of the album sync loop in push mode, and the traits of the queue that carries them:
// every wake-up is alike, so one kind, merged: at most one waits.
#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>

namespace AlbumSpace {

class AlbumSyncNotification : public Poco::Notification {
 public:
  using Ptr = Poco::AutoPtr<AlbumSyncNotification>;
};

struct AlbumWakeTraits {
  using Kind = int;
  static constexpr Kind kWake = 0;
  static Kind KindOf(const Poco::AutoPtr<Poco::Notification>&) { return kWake; }
  // The loop ends on the engine's state, never on a queued instruction.
  static bool IsQuit(const Poco::AutoPtr<Poco::Notification>&) { return false; }
};

}  // namespace AlbumSpace
