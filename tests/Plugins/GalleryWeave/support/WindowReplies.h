#pragma once
// The album plug-in's messages to the window as an independent reader sees them: each text parsed
// by python3's json module into "moduleId|cmd|taskId|exdata|resMsg|resCode|recordIds" plus the two
// flags the controller was given.
#include <string>
#include <vector>

#include "outside/weavehost/RecordingController.h"
#include "tests/support/TestHelpers.h"

namespace albumtest {

inline const char* const kReplyFields =
    "import json,sys\n"
    "m=json.loads(sys.argv[1]); g=m['msg']\n"
    "print('%s|%s|%s|%s|%s|%s|%d' % (m['moduleId'], g['cmd'], g['taskId'], g['exdata'], g['resMsg'], g['resCode'],"
    " len(g['recordIdTable'])))\n";

inline std::string ReplyFields(const weavehost::SentMessage& m) {
  std::string out;
  if (testsupport::RunProgram({"python3", "-c", kReplyFields, m.text}, &out) != 0) return "unreadable: " + m.text;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out + (m.flag1 ? "|true" : "|false") + (m.flag2 ? "|true" : "|false");
}

// The messages sent from `from` on whose text holds piece, read by python3.
inline std::vector<std::string> RepliesSince(weavehost::RecordingController& host, std::size_t from,
                                             const std::string& piece) {
  std::vector<std::string> out;
  const std::vector<weavehost::SentMessage> sent = host.Messages();
  for (std::size_t i = from; i < sent.size(); ++i)
    if (sent[i].text.find(piece) != std::string::npos) out.push_back(ReplyFields(sent[i]));
  return out;
}

}  // namespace albumtest
