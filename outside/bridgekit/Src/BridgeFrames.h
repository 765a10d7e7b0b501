#pragma once
// The frames between the connector and the message service: one compact JSON object each.
//   out: {"op":"send","name","data"} {"op":"forward","source","targets":[...],"data"}
//        {"op":"command","id","name","data"} {"op":"reply","id","data"}
//   in:  {"op":"message","name","data"} {"op":"forward","source","data"}
//        {"op":"command","id","name","data"} {"op":"reply","id","data"}
#include <string>
#include <vector>

namespace bridgekit {

std::string SendFrame(const std::string& name, const std::string& data);
std::string ForwardFrame(const std::string& source, const std::vector<std::string>& targets, const std::string& data);
std::string CommandFrame(long long id, const std::string& name, const std::string& data);
std::string ReplyFrame(long long id, const std::string& data);

// A frame from the service, read.
struct InFrame {
  enum class Kind { Message, Forward, Command, Reply, Junk };
  Kind kind = Kind::Junk;
  std::string name;  // message and command name, or forward source
  std::string data;
  long long id = 0;
  bool hasId = false;
  std::string why;  // for junk: what is wrong with it
};

InFrame ParseFrame(const std::string& text);

}  // namespace bridgekit
