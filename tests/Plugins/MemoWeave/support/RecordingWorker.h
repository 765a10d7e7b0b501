#pragma once
// A sub-module worker without data of its own: its queries answer that there is nothing to do,
// and it records the operators it gets, either as its thread runs them or, with its thread never
// started, as they are queued to it.
#include <mutex>
#include <utility>
#include <vector>

#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"

namespace notetest {

class RecordingWorker : public SyncService::SubModuleWorker {
 public:
  enum class Records { Run, Queued };

  explicit RecordingWorker(Records records = Records::Run, int type = kNoteType, const char* name = "Note")
      : m_records(records), m_type(type), m_name(name) {}
  // The thread calls OnRun of a derived worker: it stops before that one is gone.
  ~RecordingWorker() override { SubModuleWorker::Stop(); }

  bool Init(SyncService::ISyncWorker* manager) override {
    SubModuleWorker::Init(manager);
    SetWorkCB([this](const SyncService::NoteControInstruction::Operator& op) {
      Record(op);
      OnRun(op);
    });
    return true;
  }
  void Notification(SyncService::NoteControInstruction instruction) override {
    if (m_records == Records::Queued) {
      Record(instruction.op);
      return;
    }
    SubModuleWorker::Notification(std::move(instruction));
  }
  int GetType() const override { return m_type; }
  const char* GetName() override { return m_name; }
  bool CheckDirtyData() override { return false; }
  bool ClearFullSync() override { return true; }
  bool CleansLocalDirtyData() override { return true; }
  bool QuitSync() override { return true; }
  bool CheckFirstSync() override { return false; }
  bool ClearTableData() override { return true; }

  // The operators so far, in order.
  std::vector<int> Ops() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ops;
  }
  // The operators since the last call, in order.
  std::vector<int> Taken() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int> out;
    out.swap(m_ops);
    return out;
  }

 protected:
  // Runs on the worker's thread after each operator is recorded, without the record's mutex.
  virtual void OnRun(int op) {}

 private:
  void Record(int op) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ops.push_back(op);
  }

  const Records m_records;
  const int m_type;
  const char* const m_name;
  std::mutex m_mutex;
  std::vector<int> m_ops;
};

}  // namespace notetest
