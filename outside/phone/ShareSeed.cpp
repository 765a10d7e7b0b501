/*
 * Reads one share seed in two passes: LoadShareSeed gives the file server its offers, spool files
 * and script, and LoadSessionSeed builds the offer messages for the session. Both choose the
 * source of a file in the same order, "path", "text", "base64", then "size", and must keep doing
 * so, or the announced sizes would no longer match the streamed bytes. LoadSessionSeed repeats
 * only the outermost shape check, so it expects a seed that LoadShareSeed has accepted. Neither
 * undoes what it has already stored when a later part fails.
 */
#include "outside/phone/ShareSeed.h"

#include <map>
#include <sstream>

#include <Poco/Base64Decoder.h>
#include <json/json.h>

#include "outside/phone/ShareFiles.h"
#include "outside/phone/ShareSession.h"
#include <filesystem>

namespace phonestandin {

namespace {

// A pattern seed size above this is refused: large files are given by "path".
constexpr long long kMaxPatternBytes = 64LL << 20;

bool ShareSeedFail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

std::string ShareSeedBytes(const std::string& text) {
  std::istringstream in(text);
  Poco::Base64Decoder decoder(in);
  std::ostringstream out;
  out << decoder.rdbuf();
  return out.str();
}

// Repeatable content, so a test can work out the expected bytes itself: they start 7, 138, 13 (269
// & 0xFF), and the sequence repeats after 256 bytes because 131 is odd. size must not be negative.
std::string Pattern(long long size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (long long i = 0; i < size; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((i * 131 + 7) & 0xFF);
  return bytes;
}

// Fields that are absent or of another type keep the defaults of ShareScript, such as entry 1, the
// second file. Only the variant name and the range of extraSize are refused.
bool ReadScript(const Json::Value& value, ShareScript& script, std::string* error) {
  static const std::map<std::string, ShareVariant> names = {
      {"OnePiece", ShareVariant::OnePiece},         {"SmallChunks", ShareVariant::SmallChunks},
      {"SplitHeaders", ShareVariant::SplitHeaders}, {"SlowTrickle", ShareVariant::SlowTrickle},
      {"AbortMidFile", ShareVariant::AbortMidFile}, {"AbortInHeader", ShareVariant::AbortInHeader},
      {"UnknownName", ShareVariant::UnknownName},
      {"DotDotName", ShareVariant::DotDotName}};
  if (!value.isObject()) return ShareSeedFail(error, "\"script\" must be an object");
  if (value.isMember("variant")) {
    const auto found = names.find(value["variant"].asString());
    if (!value["variant"].isString() || found == names.end()) return ShareSeedFail(error, "unknown script variant");
    script.variant = found->second;
  }
  if (value["entry"].isIntegral()) script.entry = value["entry"].asInt();
  if (value["chunkBytes"].isIntegral()) script.chunkBytes = value["chunkBytes"].asUInt();
  if (value["intervalMs"].isIntegral()) script.intervalMs = value["intervalMs"].asInt();
  if (value["holdAfterBytes"].isIntegral()) script.holdAfterBytes = value["holdAfterBytes"].asInt64();
  if (value["extraEntries"].isIntegral()) script.extraEntries = value["extraEntries"].asInt64();
  if (value["extraSize"].isIntegral()) script.extraSize = value["extraSize"].asInt64();
  if (value["extraName"].isString()) script.extraName = value["extraName"].asString();
  // Bounded because Download builds one whole extra entry in memory. extraEntries needs no such
  // limit, as Stream repeats that entry.
  if (script.extraSize < 0 || script.extraSize > kMaxPatternBytes)
    return ShareSeedFail(error, "\"extraSize\" must be 0 to 64 MiB");
  return true;
}

}  // namespace

bool LoadShareSeed(const Json::Value& seed, ShareFiles& share, standin::TlsFiles& tls, std::string* error) {
  if (!seed.isObject() || !seed["offers"].isArray()) return ShareSeedFail(error, "a share seed needs an \"offers\" array");
  // Both paths are needed; with only one of them tls stays as the caller passed it. The
  // certificate doubles as its own authority, as in MakeSelfSignedCertificate.
  if (seed["certFile"].isString() && seed["keyFile"].isString()) {
    tls.certFile = seed["certFile"].asString();
    tls.keyFile = seed["keyFile"].asString();
    tls.caFile = tls.certFile;
  }
  for (const Json::Value& offer : seed["offers"]) {
    if (!offer.isObject() || !offer["taskId"].isString() || !offer["files"].isArray())
      return ShareSeedFail(error, "an offer needs a text \"taskId\" and a \"files\" array");
    std::vector<ShareEntry> entries;
    for (const Json::Value& file : offer["files"]) {
      if (!file.isObject() || !file["name"].isString()) return ShareSeedFail(error, "a file needs a text \"name\"");
      ShareEntry entry;
      entry.name = file["name"].asString();
      if (file["path"].isString()) {
        // The file is streamed from where it lies, without a copy, so it has to stay there as long
        // as the offer is served. Its existence is not tested here; Download answers 500 if it is
        // missing.
        entry.spoolPath = file["path"].asString();
      } else if (file["text"].isString() || file["base64"].isString()) {
        entry.spoolPath = share.Spool(file["text"].isString() ? file["text"].asString()
                                                              : ShareSeedBytes(file["base64"].asString()));
      } else if (file["size"].isIntegral() && file["size"].asInt64() >= 0 &&
                 file["size"].asInt64() <= kMaxPatternBytes) {
        entry.spoolPath = share.Spool(Pattern(file["size"].asInt64()));
      } else {
        return ShareSeedFail(error, "a file needs \"path\", \"text\", \"base64\" or a \"size\" up to 64 MiB");
      }
      if (entry.spoolPath.empty()) return ShareSeedFail(error, "cannot write a spool file");
      entries.push_back(entry);
    }
    // Added only after its files have been read, so a bad file leaves its own offer out while
    // earlier offers stay.
    share.AddOffer(offer["taskId"].asString(), entries);
    if (offer["thumbnail"].isString())
      share.SetThumbnail(offer["taskId"].asString(), ShareSeedBytes(offer["thumbnail"].asString()));
  }
  // Without a "script" the one already set in share stays in force. With one, SetScript also arms
  // the hold point again.
  if (seed.isMember("script")) {
    ShareScript script;
    if (!ReadScript(seed["script"], script, error)) return false;
    share.SetScript(script);
  }
  return true;
}

bool LoadSessionSeed(const Json::Value& seed, SessionScript& script, std::string* error) {
  if (!seed.isObject() || !seed["offers"].isArray()) return ShareSeedFail(error, "a share seed needs an \"offers\" array");
  const Json::Value& session = seed["session"];
  const std::string sender = session["senderName"].isString() ? session["senderName"].asString() : "StandinPhone";
  // A seed without "session" works: null yields null for each key, so the sender falls back to its
  // default and answerReports becomes false.
  script.answerReports = session["answerReports"].asBool();
  // Cleared so that loading into a used script does not append to its old offers.
  script.offers.clear();
  for (const Json::Value& offer : seed["offers"]) {
    std::vector<std::pair<std::string, long long>> files;
    for (const Json::Value& file : offer["files"]) {
      long long size = 0;
      if (file["path"].isString()) {
        std::error_code ec;
        // Unlike LoadShareSeed, this needs the file to exist already, because its size goes into
        // the offer.
        const auto bytes = std::filesystem::file_size(file["path"].asString(), ec);
        if (ec) return ShareSeedFail(error, "cannot read the size of " + file["path"].asString());
        size = static_cast<long long>(bytes);
      } else if (file["text"].isString()) {
        size = static_cast<long long>(file["text"].asString().size());
      } else if (file["base64"].isString()) {
        // Decoded just to count the bytes: "YWJj" is 4 characters long but stands for 3 bytes, and
        // 3 is what the stream will carry.
        size = static_cast<long long>(ShareSeedBytes(file["base64"].asString()).size());
      } else {
        size = file["size"].asInt64();
      }
      files.emplace_back(file["name"].asString(), size);
    }
    // The last argument tells only whether a thumbnail exists; the picture itself was given to the
    // file server by LoadShareSeed.
    script.offers.push_back(OfferJson(offer["taskId"].asString(), sender, files, offer["thumbnail"].isString()));
  }
  return true;
}

}  // namespace phonestandin
