#pragma once
#include "Plugins/MemoWeave/Common/Foundation/NoteControInstruction.h"
#include "base/Sync/QueueThread.h"

namespace SyncService {

// What the notes plug-in's instruction queues know of an instruction: its operator is its kind,
// and QUIT ends the consumer.
struct NoteInstructionTraits {
  using Kind = NoteControInstruction::Operator;
  static Kind KindOf(const NoteControInstruction& instruction) { return instruction.op; }
  static bool IsQuit(const NoteControInstruction& instruction) {
    return instruction.op == NoteControInstruction::QUIT;
  }
  static NoteControInstruction Quit() { return NoteControInstruction(NoteControInstruction::QUIT, ""); }
};

// The manager's queue: a waiting SYNC or push notice takes the place of a new one of the same
// operator, and nothing that waits runs after the QUIT.
struct NoteManagerTraits : NoteInstructionTraits {
  static bool Absorbs(const NoteControInstruction& waiting, const NoteControInstruction& incoming) {
    if (waiting.op != incoming.op) return false;
    switch (incoming.op) {
      case NoteControInstruction::SYNC:
      case NoteControInstruction::TPUSHNOTIFYNOTE:
      case NoteControInstruction::TPUSHNOTIFYTODO:
      case NoteControInstruction::TPUSHNOTIFYDOC:
        return true;
      default:
        return false;
    }
  }
  static constexpr bool kStopDropsWaiting = true;
};

// A sub-module worker's queue: a waiting SYNC takes the place of a new one; nothing else is merged.
struct NoteWorkerTraits : NoteInstructionTraits {
  static bool Absorbs(const NoteControInstruction& waiting, const NoteControInstruction& incoming) {
    return waiting.op == NoteControInstruction::SYNC && incoming.op == NoteControInstruction::SYNC;
  }
};

using NoteManagerQueue = SystemTool::QueueThread<NoteControInstruction, NoteManagerTraits>;
using NoteWorkerQueue = SystemTool::QueueThread<NoteControInstruction, NoteWorkerTraits>;

}  // namespace SyncService
