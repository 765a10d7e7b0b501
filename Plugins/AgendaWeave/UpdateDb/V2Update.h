#pragma once
#include "Plugins/AgendaWeave/UpdateDb/UpdateDbBase.h"

namespace Calendar {

// Version 2: Sync rows looked up by guid.
class V2Update : public UpdateDbBase {
 public:
  using UpdateDbBase::UpdateDbBase;
  ~V2Update() override {}
  bool HandleDB() override { return RunStep({"create index idx_guid on Sync(guid);"}); }
};

}  // namespace Calendar
