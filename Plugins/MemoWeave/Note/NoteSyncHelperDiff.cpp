// The note conflict rules of a pass: one decision and at most one outcome per note pairing.
#include <cstdlib>
#include <string>

#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Note/Business/NoteBusinessClient.h"
#include "Plugins/MemoWeave/Note/Business/NoteNoteMsg.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelperPrivate.h"
#include "base/LogHeader.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

// A fixed base keeps strtoll from guessing one from the prefix: with base 0, "010" would read as 8
// instead of 10.
constexpr int kDecimal = 10;

// ex2 as a decimal number: leading blanks and a sign allowed, reading stops at the first other
// character; anything unreadable is 0.
std::int64_t LastContentUpdateTime(const Note& note) {
  // A number beyond the 64-bit range comes back as the nearest limit, as strtoll defines it, not
  // as 0.
  return static_cast<std::int64_t>(std::strtoll(note.ex2.c_str(), nullptr, kDecimal));
}

// Unsigned, so that times far apart never overflow.
std::uint64_t Gap(std::int64_t a, std::int64_t b) {
  // The larger value is always the one subtracted from, and the unsigned arithmetic wraps to the
  // true distance: for -3 and 5 the result is 8.
  return a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
               : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

}  // namespace

// Takes locked notes out of the pass by marking both sides absent, which makes DiffNote return at
// its first check. The pairings stay in the list, so this has to run after noteObjects is filled
// and before DiffNotes.
void NoteSyncHelperPrivate::EliminateLockNote() {
  // Held over both loops, so the set of locked guids can't change halfway through the marking.
  std::lock_guard<std::mutex> lock(lockMutex);
  for (const auto& pairing : noteObjects) {
    if (!pairing) continue;
    for (const auto& guid : lockedNoteGuids) {
      if (guid != pairing->guid) continue;
      pairing->localState = NoteObject::kStateAbsent;
      pairing->cloudState = NoteObject::kStateAbsent;
      OLOG_INFO("eliminate %s", guid);
    }
  }
}

bool NoteSyncHelperPrivate::DiffNotes() {
  // The upload write-backs of every pairing go in as one transaction when the step ends, also
  // when a stop ends it early.
  BeginStep();
  bool stopped = false;
  for (const auto& pairing : noteObjects) {
    // Checked before each pairing, so a stop takes effect between two notes and never in the
    // middle of one.
    if (!controlInfo || !controlInfo->IsSync()) {
      stopped = true;
      break;
    }
    if (!pairing) continue;
    SocketMsg msg(NoteNoteMsg::NOTE_DATA_CHANGE, kNoUpdateCount);
    // A blacklisted note is treated as if it had no local side. If the cloud has a copy, DiffNote
    // takes its branch for an absent local side; if not, both sides are absent and nothing
    // happens.
    if (BlacklistLimitReached(pairing->guid)) {
      OLOG_WARN("%s, It's already in the blacklist", pairing->guid);
      pairing->localState = NoteObject::kStateAbsent;
    }
    // The result isn't used: a pairing that fails doesn't end the step, and DiffNotes returns
    // false only for a stop.
    DiffNote(pairing, msg);
    if (!msg.elements.empty()) StepSend(msg.ToString(std::string()));
  }
  EndStep();
  return !stopped;
}

// Decides from the cheapest facts to the costliest: a missing side first, then equal sequence
// numbers, then physical deletions, and last the update times. The contents of both sides are
// loaded only once two differing copies are known to exist.
bool NoteSyncHelperPrivate::DiffNote(const std::shared_ptr<NoteObject>& pairing, SocketMsg& msg) {
  if (pairing->localState == NoteObject::kStateAbsent && pairing->cloudState == NoteObject::kStateAbsent) return true;
  if (pairing->localState == NoteObject::kStateAbsent) {
    if (needRestorePhysicallyDeleted && pairing->cloudNote && pairing->cloudNote->deleted == IElement::kDeletedGone) {
      OLOG_INFO("Delete the remote physical device and restore it");
      // The pairing may have no local note at this point, so an empty one is created for the load
      // below to fill. Its guid staying empty is the sign that no row was found.
      pairing->localNote = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
      LocalNoteGetContentAndItem(pairing, true, true, true);
      // Without a stored row there is nothing to restore from.
      if (pairing->localNote->guid.empty()) {
        OLOG_WARN("%s, no local row to restore", pairing->guid);
        pairing->localNote.reset();
        return false;
      }
      // Set only after the row was found, so a failed restore leaves the local side absent.
      pairing->localState = kStateUpdate;
      pairing->localNote->localDataStatus = kStateUpdate;
      return LocalCoverCloud(pairing, msg);
    }
    OLOG_INFO("%s, CloudtoLocal", pairing->guid);
    return CloudtoLocal(pairing, msg);
  }
  if (pairing->cloudState == NoteObject::kStateAbsent) {
    if (needRestorePhysicallyDeleted && pairing->localNote && pairing->localNote->deleted == IElement::kDeletedGone) {
      OLOG_INFO("Delete the local physical device and restore it");
      pairing->cloudNote = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
      // Set before the cloud is asked, which is why the failure path below has to put it back to
      // absent along with dropping the empty note.
      pairing->cloudState = kStateUpdate;
      // Without the cloud's answer the new copy holds nothing, not even a guid.
      if (!businessClient || !businessClient->CloudNoteGetContentAndItem(pairing.get(), true, true) ||
          pairing->cloudNote->guid.empty()) {
        OLOG_WARN("%s, no cloud copy to restore", pairing->guid);
        pairing->cloudNote.reset();
        pairing->cloudState = NoteObject::kStateAbsent;
        return false;
      }
      return CloudCoverLocal(pairing, msg);
    }
    OLOG_INFO("%s, LocaltoCloud", pairing->guid);
    return LocaltoCloud(pairing);
  }
  // The states can claim two sides while a copy is missing; everything below dereferences both.
  if (!pairing->localNote || !pairing->cloudNote) return false;
  // Equal numbers mean the cloud holds no version the local row hasn't seen, so there is no
  // conflict and the times aren't compared. With 57 on both sides the local note goes up; with 57
  // locally and 60 in the cloud the rules below decide.
  if (pairing->localNote->updateSequenceNum == pairing->cloudNote->updateSequenceNum) {
    OLOG_WARN("(local)Note.USN == (cloud)Note.USN");
    return LocaltoCloud(pairing);
  }

  // Both sides are loaded before any rule may write one over the other. A failed cloud load
  // doesn't end the decision: it marks the cloud copy's ex1 with SyncFailure, and a load that
  // succeeds removes such a mark.
  LocalNoteGetContentAndItem(pairing, false, true, false);
  // A copy whose content did not arrive must not overwrite the local row.
  if (!businessClient || !businessClient->CloudNoteGetContentAndItem(pairing.get(), false, true))
    pairing->cloudNote->ex1 = NoteControlInfo::SyncFailure;
  else if (pairing->cloudNote->ex1 == NoteControlInfo::SyncFailure)
    pairing->cloudNote->ex1.clear();

  // Tested before the cloud's deletion, so if both copies are physically deleted during a restore,
  // the cloud copy is the one that covers.
  if (needRestorePhysicallyDeleted && pairing->localNote->deleted == IElement::kDeletedGone) {
    OLOG_WARN("Cloud cover local(restore physically deleted)");
    CloudCoverLocal(pairing, msg);
    return true;
  }
  if (needRestorePhysicallyDeleted && pairing->cloudNote->deleted == IElement::kDeletedGone) {
    OLOG_WARN("Local cover Cloud(restore physically deleted)");
    LocalCoverCloud(pairing, msg);
    return true;
  }
  // Outside a restore a physical deletion in the cloud wins without a look at the times, even over
  // a later local edit.
  if (!needRestorePhysicallyDeleted && pairing->cloudNote->deleted == IElement::kDeletedGone) {
    OLOG_WARN("Cloud cover local(cloud physically deleted)");
    CloudCoverLocal(pairing, msg);
    return true;
  }

  OLOG_INFO("%s", pairing->DisplayTime());
  // The cast gives null for a note that isn't a Note2, and a null on either side selects the older
  // rule based on updateTime.
  auto local = std::dynamic_pointer_cast<Note2>(pairing->localNote);
  auto cloud = std::dynamic_pointer_cast<Note2>(pairing->cloudNote);
  const std::uint64_t interval = static_cast<std::uint64_t>(NoteControlInfo::noteTimeInterval);
  // A copy of the first generation carries no content and attribute times.
  const bool contentRule = local && cloud && local->contentUpdateTime != 0 && cloud->contentUpdateTime != 0 &&
                           local->attrUpdateTime != 0 && cloud->attrUpdateTime != 0;
  if (contentRule) {
    OLOG_INFO("new logic");
    const std::int64_t lc = local->contentUpdateTime;
    const std::int64_t cc = cloud->contentUpdateTime;
    // Serves as the common base: the side whose content time still equals it hasn't changed since.
    // An unreadable ex2 gives 0, which matches neither side because contentRule requires nonzero
    // times, so a wide gap then ends in Double.
    const std::int64_t last = LastContentUpdateTime(*local);
    const std::uint64_t gap = Gap(lc, cc);
    // With a gap above the interval, ex2 "1000", cloud 1000 and local 9000 mean that only the
    // local side moved, so it covers the cloud. With local 1000 and cloud 9000 the next branch
    // lets the cloud cover.
    if (gap > interval && cc == last) {
      OLOG_WARN("Local cover Cloud(cloud.contentUpdateTime == lastContentUpdateTime)");
      LocalCoverCloud(pairing, msg);
    } else if (gap > interval && lc == last) {
      OLOG_WARN("Cloud cover Local(local.contentUpdateTime == lastContentUpdateTime)");
      CloudCoverLocal(pairing, msg);
    } else if (gap > interval) {
      // Both sides have moved away from the base and lie far apart, so neither may simply replace
      // the other.
      OLOG_INFO("Double(updatetime Interval > 5)");
      Double(pairing, msg);
    } else if (gap > 0 && lc > cc) {
      // Within the interval the later content wins without asking for the base. A gap exactly as
      // large as the interval still belongs here.
      OLOG_WARN("Local cover Cloud(local.contentUpdateTime > cloud.contentUpdateTime)");
      LocalCoverCloud(pairing, msg);
    } else if (gap > 0) {
      // The cloud's time is strictly later here, as equal times give a gap of 0 and fall through
      // to the attribute times.
      OLOG_WARN("Cloud cover Local(local.contentUpdateTime <= cloud.contentUpdateTime)");
      CloudCoverLocal(pairing, msg);
    } else if (local->attrUpdateTime == cloud->attrUpdateTime) {
      OLOG_INFO("Cloud cover Local(attrUpdateTimeInterval == 0)");
      CloudCoverLocal(pairing, msg);
    } else if (local->attrUpdateTime > cloud->attrUpdateTime) {
      OLOG_WARN("Local cover Cloud(local.attrUpdateTime > cloud.attrUpdateTime)");
      LocalCoverCloud(pairing, msg);
    } else {
      OLOG_WARN("Cloud cover Local(local.attrUpdateTime <= cloud.attrUpdateTime)");
      CloudCoverLocal(pairing, msg);
    }
    return true;
  }
  OLOG_INFO("old logic");
  const std::int64_t lu = pairing->localNote->updateTime;
  const std::int64_t cu = pairing->cloudNote->updateTime;
  // Only one time per side and no base are available here, so any gap above the interval ends in
  // Double. Equal times let the cloud cover.
  if (Gap(lu, cu) > interval) {
    OLOG_INFO("Double(updatetime Interval > 5)");
    Double(pairing, msg);
  } else if (lu > cu) {
    OLOG_WARN("Local cover Cloud");
    LocalCoverCloud(pairing, msg);
  } else {
    OLOG_WARN("Cloud cover Local");
    CloudCoverLocal(pairing, msg);
  }
  return true;
}

}  // namespace SyncService
