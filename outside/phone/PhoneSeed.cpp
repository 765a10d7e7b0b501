#include "outside/phone/PhoneSeed.h"

#include <map>
#include <sstream>

#include <Poco/Base64Decoder.h>
#include <json/json.h>

#include "outside/phone/StandinPhone.h"

namespace phonestandin {

namespace {

constexpr const char* kDefaultFolder = "/sdcard/DCIM/";

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Poco's decoder is an input stream, so the text is wrapped in one and drained through its buffer.
// Empty input sets the fail bit on out, yet str() still gives the empty string, so empty content
// needs no case of its own.
std::string Base64Bytes(const std::string& text) {
  std::istringstream in(text);
  Poco::Base64Decoder decoder(in);
  std::ostringstream out;
  out << decoder.rdbuf();
  return out.str();
}

// Matching is exact: "None" is found, "none" is not. On a miss the fault keeps the caller's value.
bool ReadPaging(const std::string& name, PagingFault& fault) {
  static const std::map<std::string, PagingFault> names = {{"None", PagingFault::None},
                                                           {"Overlapping", PagingFault::Overlapping},
                                                           {"NeverEnds", PagingFault::NeverEnds},
                                                           {"Repeating", PagingFault::Repeating},
                                                           {"Endless", PagingFault::Endless}};
  const auto found = names.find(name);
  if (found == names.end()) return false;
  fault = found->second;
  return true;
}

bool ReadAnswerFault(const std::string& name, AnswerFault& fault) {
  static const std::map<std::string, AnswerFault> names = {
      {"None", AnswerFault::None},         {"NotJson", AnswerFault::NotJson},
      {"EmptyObject", AnswerFault::EmptyObject}, {"NullData", AnswerFault::NullData},
      {"IsEndAbsent", AnswerFault::IsEndAbsent}, {"IsEndString", AnswerFault::IsEndString}};
  const auto found = names.find(name);
  if (found == names.end()) return false;
  fault = found->second;
  return true;
}

bool ReadItem(const Json::Value& value, PhoneItem& item, std::string* error) {
  if (!value.isObject() || !value["id"].isIntegral() || !value["display_name"].isString())
    return Fail(error, "an item needs a numeric \"id\" and a text \"display_name\"");
  // Has to come before the lines below, which read displayName and then replace single fields.
  // Without "data", the display name "a.jpg" gives "/sdcard/DCIM/a.jpg".
  item.FromJson(value);
  if (!value["data"].isString()) item.data = kDefaultFolder + item.displayName;
  // "text" wins when both are present. An empty text still counts as given bytes and, without a
  // "size", lists 0. A stated size is kept even when it differs from the number of bytes.
  if (value["text"].isString() || value["base64"].isString()) {
    item.bytesKind = BytesKind::Given;
    item.givenBytes = value["text"].isString() ? value["text"].asString() : Base64Bytes(value["base64"].asString());
    if (!value["size"].isIntegral()) item.size = static_cast<long long>(item.givenBytes.size());
  }
  if (value["hasThumb"].isBool()) item.hasThumb = value["hasThumb"].asBool();
  return true;
}

// A field that is absent or of another type keeps its default, so only a value that is not an
// object fails.
bool ReadFileFault(const Json::Value& value, standin::Faults& faults) {
  if (!value.isObject()) return false;
  if (value["status"].isInt()) faults.status = value["status"].asInt();
  if (value["delayMs"].isInt()) faults.delayMs = value["delayMs"].asInt();
  if (value["closeAfterBytes"].isIntegral()) faults.closeAfterBytes = value["closeAfterBytes"].asInt64();
  if (value["malformedBody"].isBool()) faults.malformedBody = value["malformedBody"].asBool();
  if (value["trickleBytes"].isUInt()) faults.trickleBytes = value["trickleBytes"].asUInt();
  if (value["trickleIntervalMs"].isInt()) faults.trickleIntervalMs = value["trickleIntervalMs"].asInt();
  return true;
}

}  // namespace

bool LoadPhoneSeed(const Json::Value& seed, StandinPhone& phone, std::string* error) {
  if (!seed.isObject()) return Fail(error, "the seed is not a JSON object");
  if (seed["deviceName"].isString()) phone.SetDeviceName(seed["deviceName"].asString());
  if (seed["hasAlbumBackupInfo"].isBool()) phone.SetHasAlbumBackupInfo(seed["hasAlbumBackupInfo"].asBool());
  // Tested with isMember, so a "paging" that is present but null or a number is an error, while a
  // wrongly typed "deviceName" above is passed over.
  if (seed.isMember("paging")) {
    PagingFault paging = PagingFault::None;
    if (!seed["paging"].isString() || !ReadPaging(seed["paging"].asString(), paging))
      return Fail(error, "unknown \"paging\"");
    phone.SetPagingFault(paging);
  }
  // A missing key reads as null on a const Json::Value. Null is allowed and loops zero times,
  // which also covers an album without "items".
  const Json::Value& albums = seed["albums"];
  if (!albums.isNull() && !albums.isArray()) return Fail(error, "\"albums\" is not an array");
  for (const Json::Value& album : albums) {
    if (!album.isObject() || !album["group_id"].isString() || !album["group_name"].isString())
      return Fail(error, "an album needs the texts \"group_id\" and \"group_name\"");
    // Collected before Edit, so a bad item returns before its own album is added; albums earlier
    // in the array are in the phone by then.
    std::vector<PhoneItem> items;
    for (const Json::Value& value : album["items"]) {
      PhoneItem item;
      if (!ReadItem(value, item, error)) return false;
      items.push_back(item);
    }
    const std::string groupId = album["group_id"].asString();
    phone.Edit([&](PhoneAlbum& a) {
      a.AddAlbum(groupId, album["group_name"].asString(),
                 album["isInOtherAlbum"].isBool() && album["isInOtherAlbum"].asBool());
      for (const PhoneItem& item : items) a.AddItem(groupId, item);
    });
  }
  const Json::Value& extra = seed["virtualVideoFiles"];
  if (extra.isObject())
    for (const std::string& id : extra.getMemberNames()) {
      if (!extra[id].isString()) return Fail(error, "a virtual video file is not a text");
      phone.Edit([&](PhoneAlbum& a) { a.AddVirtualVideoFile(id, extra[id].asString()); });
    }
  const Json::Value& answers = seed["answerFaults"];
  if (answers.isObject())
    for (const std::string& path : answers.getMemberNames()) {
      AnswerFault fault = AnswerFault::None;
      if (!answers[path].isString() || !ReadAnswerFault(answers[path].asString(), fault))
        return Fail(error, "unknown answer fault for " + path);
      phone.SetAnswerFault(path, fault);
    }
  const Json::Value& files = seed["fileFaults"];
  if (files.isObject())
    for (const std::string& path : files.getMemberNames()) {
      standin::Faults faults;
      if (!ReadFileFault(files[path], faults)) return Fail(error, "a file fault is not an object: " + path);
      phone.SetFileFault(path, faults);
    }
  return true;
}

}  // namespace phonestandin
