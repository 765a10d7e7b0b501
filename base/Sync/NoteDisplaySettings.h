#pragma once
#include <cstdint>

// The user's note display settings, filled by ISyncController::GetNoteDisplaySettings.
// The caller presets every field; a host that fills nothing leaves the presets.
struct NoteDisplaySettings {
  std::int32_t hideState = 0;
  std::int32_t listSort = 0;
  std::int32_t displayWordNum = 1;
  std::int32_t syncState = 0;
  std::int32_t defaultWordSize = 14;
  std::int32_t encNoteDisplay = 1;
};
