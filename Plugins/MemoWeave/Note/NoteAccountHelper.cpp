#include "Plugins/MemoWeave/Note/NoteAccountHelper.h"

namespace SyncService {

class NoteAccountHelperPrivate {};

NoteAccountHelper::NoteAccountHelper() : d(std::make_unique<NoteAccountHelperPrivate>()) {}

NoteAccountHelper::~NoteAccountHelper() = default;

void NoteAccountHelper::Init() {}

void NoteAccountHelper::LogIn() {}

void NoteAccountHelper::SyncAccountConfig(bool) {}

void NoteAccountHelper::FixDefaultFileEncoding() {}

void NoteAccountHelper::Stop() {}

}  // namespace SyncService
