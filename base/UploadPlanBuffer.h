#pragma once
#include <cstdlib>

#include "base/ILibCurl.h"

namespace SystemTool {

// Frees the send buffer that the transfer module malloc'ed into an upload plan (data block, then
// the record), on every way out of the scope that owns the plan.
class UploadPlanBuffer {
 public:
  explicit UploadPlanBuffer(stFileUploadInfo& plan) : m_plan(plan) {}
  ~UploadPlanBuffer() {
    if (!m_plan.pSendBuf) return;
    std::free(m_plan.pSendBuf->pData);
    std::free(m_plan.pSendBuf);
    m_plan.pSendBuf = nullptr;
  }
  UploadPlanBuffer(const UploadPlanBuffer&) = delete;
  UploadPlanBuffer& operator=(const UploadPlanBuffer&) = delete;

 private:
  stFileUploadInfo& m_plan;
};

}  // namespace SystemTool
