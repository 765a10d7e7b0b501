#pragma once
#include "Plugins/AgendaWeave/UpdateDb/UpdateDbBase.h"

namespace Calendar {

// Version 3: an event's extended properties as one text.
class V3Update : public UpdateDbBase {
 public:
  using UpdateDbBase::UpdateDbBase;
  ~V3Update() override {}
  bool HandleDB() override { return RunStep({"ALTER TABLE Events ADD COLUMN extendedProperties;"}); }
};

}  // namespace Calendar
