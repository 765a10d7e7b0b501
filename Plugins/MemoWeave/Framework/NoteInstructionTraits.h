#pragma once
#include "Plugins/MemoWeave/Common/Foundation/NoteControInstruction.h"
#include "base/Sync/InstructionQueue.h"

namespace SyncService {

// What the notes plug-in's instruction queues know of an instruction: its operator is its kind,
// and QUIT ends the consumer.
struct NoteInstructionTraits {
  using Kind = NoteControInstruction::Operator;
  static Kind KindOf(const NoteControInstruction& instruction) { return instruction.op; }
  static bool IsQuit(const NoteControInstruction& instruction) {
    return instruction.op == NoteControInstruction::QUIT;
  }
};

using NoteInstructionQueue = SystemTool::InstructionQueue<NoteControInstruction, NoteInstructionTraits>;

}  // namespace SyncService
