#pragma once
// A FileReveal that records what the result window asks of it.
#include <QString>
#include <QStringList>

#include <vector>

#include "apps/pair-prompt/FileReveal.h"

namespace pairprompttest {

class FakeFileReveal : public PairPrompt::FileReveal {
 public:
  bool Open(const QString& file) override {
    opened.push_back(file);
    return true;
  }
  bool Reveal(const QStringList& files, const QString& folder) override {
    revealed.push_back(files);
    folders.push_back(folder);
    return true;
  }
  std::vector<QString> opened;
  std::vector<QStringList> revealed;
  std::vector<QString> folders;
};

}  // namespace pairprompttest
