#pragma once
#include <functional>
#include <memory>

namespace SyncService {

class NoteAccountHelperPrivate;

// Where the migration timer gets its ticks. The default one ticks at once and then every second,
// sleeping through the ticks that only count; tests hand in their own to count six hours without
// waiting for them.
class NoteAccountTicker {
 public:
  virtual ~NoteAccountTicker() {}
  // Starts calling tick; a ticker that already runs keeps running with its first callback.
  virtual void Start(std::function<void()> tick) = 0;
  // Stops the ticks; a running tick ends first.
  virtual void Stop() = 0;
  // Runs change, which alters what the coming ticks do, with the ticks due by now run before it.
  virtual void Change(const std::function<void()>& change) { change(); }
};

// Log-in to the business server, the account configuration and the built-in default note.
class NoteAccountHelper {
 public:
  NoteAccountHelper();
  // With a ticker of the caller's; null takes the one-second default.
  explicit NoteAccountHelper(std::shared_ptr<NoteAccountTicker> ticker);
  virtual ~NoteAccountHelper();
  NoteAccountHelper(const NoteAccountHelper&) = delete;
  NoteAccountHelper& operator=(const NoteAccountHelper&) = delete;

  void Init();
  void LogIn();
  void SyncAccountConfig(bool force);
  void FixDefaultFileEncoding();
  void Stop();

 private:
  std::unique_ptr<NoteAccountHelperPrivate> d;
};

}  // namespace SyncService
