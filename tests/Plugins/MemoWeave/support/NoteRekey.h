#pragma once
// A note re-keyed as the cleansing does it: a fresh guid for each of its tags and resources,
// stored by NoteDBModule::RekeyNote.
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"

namespace notetest {

inline bool RekeyWithFreshGuids(SyncService::NoteDBModule& store, const std::string& oldGuid,
                                const std::string& newGuid) {
  std::list<std::shared_ptr<SyncService::Tag>> tags;
  std::list<std::shared_ptr<SyncService::Resource>> resources;
  if (!store.GetTagByNoteGUID(oldGuid, tags) || !store.GetResourceByNoteGUID(oldGuid, resources)) return false;
  std::vector<std::pair<std::string, std::string>> tagGuids;
  for (const auto& tag : tags) tagGuids.emplace_back(tag->guid, SyncService::Tool::GetGUID());
  std::vector<std::pair<std::string, std::string>> resourceGuids;
  for (const auto& resource : resources) resourceGuids.emplace_back(resource->guid, SyncService::Tool::GetGUID());
  return store.RekeyNote(oldGuid, newGuid, tagGuids, resourceGuids);
}

}  // namespace notetest
