#pragma once
#include <QtGlobal>

// The window's usage-event records; the kind number goes with each type.
struct PopupsExposure {
  static constexpr unsigned long kKind = 1;
  static constexpr const char* kEventId = "W688|10149";
  qint32 endReason = 0;
};

struct PopupsClick {
  static constexpr unsigned long kKind = 2;
  static constexpr const char* kEventId = "W688|10150";
  qint32 endReason = 0;
};

struct TransmissionPopup {
  static constexpr unsigned long kKind = 3;
  static constexpr const char* kEventId = "W688|10151";
  qint32 endReason = 0;
};
