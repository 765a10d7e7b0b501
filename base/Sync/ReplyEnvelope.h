#pragma once
#include <cstdint>
#include <string>

namespace Json {
class Value;
}

namespace SystemTool {

// The envelope {"code", "msg", "data"} that the business server, the cloud disk and the album and
// document services answer with, read one way for every client. It logs nothing: what each fault
// is called in the log, and which code a request reports for it, belong to the request.
class ReplyEnvelope {
 public:
  // The code of a request the cloud accepted.
  static constexpr std::int64_t kCodeOk = 0;
  // The code a missing or unreadable "code" stands for where the reading maps it to a refusal.
  static constexpr std::int64_t kCodeUnreadable = -1;

  // How "code" is read. A whole number is one that jsoncpp's isInt (isInt64) accepts: integer
  // values in range, and real values without a fraction, so 0.0 reads as 0.
  enum class CodeReading {
    Int32,                  // a whole number within 32 bits; anything else is a fault
    Int64,                  // a whole number within 64 bits; anything else is a fault
    MissingAsZero,          // a whole 32-bit number; missing or anything else reads as 0
    UnreadableAsUnusable,   // a whole 32-bit number; missing or anything else reads as -1
    PresentAsZero,          // a whole 32-bit number; present but anything else reads as 0; missing is a fault
  };

  // Where the reading stopped. Faults come in this order: a text that is no JSON, a root that is
  // no object, no "code" member, a "code" the reading does not take, a code other than 0, and,
  // when asked for, a "data" member that is no object.
  enum class Fault { None, NotJson, NotObject, NoCode, CodeNotInteger, Refused, NoData };

  struct Options {
    CodeReading reading = CodeReading::Int32;
    bool needData = false;  // "data" must be an object for the reply to be accepted
  };

  struct Result {
    Fault fault = Fault::NotJson;
    std::int64_t code = 0;    // the code as read; 0 until one was read
    std::string msg;          // "msg" when it is a text, read on a refusal only
    bool hasMsg = false;      // the refusal carried a text "msg"
    std::string parseErrors;  // the parser's text for NotJson
    bool Ok() const { return fault == Fault::None; }
    // True once "code" was read, so that code is the cloud's (also on a refusal or missing data).
    bool CodeRead() const { return fault == Fault::None || fault == Fault::Refused || fault == Fault::NoData; }
  };

  ReplyEnvelope() = delete;

  // Parses text into root and checks the envelope; root holds what parsed, also on a fault.
  static Result Check(const std::string& text, const Options& options, Json::Value& root);
  // Checks the envelope of a reply already parsed; never NotJson.
  static Result Read(const Json::Value& root, const Options& options);
  // Parses text with jsoncpp's default reader; never throws. errors holds the reader's text.
  static bool Parse(const std::string& text, Json::Value& root, std::string& errors);
  // What a log record may tell of a reply: its envelope's code and msg (bounded) when it has
  // them, and its length; never the body, which can carry the user's own data.
  static std::string ForLog(const std::string& reply);
};

}  // namespace SystemTool
