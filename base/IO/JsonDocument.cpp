/*
 * Holds one JSON value of whatever type and offers parsing, writing, typed reads and edits on it
 * through jsoncpp. Text or a file goes through ParseText into the value, and ToJson turns it back
 * into text that WriteToFile puts on disk. Reads by key or index mostly hand out copies, while Get
 * gives a reference into the held value. jsoncpp throws when an operation does not fit the value's
 * type; the edits catch that and keep the message as the error text. That text describes the
 * latest failure and is not cleared by a later success.
 */
#include "base/IO/JsonDocument.h"

#include "base/IO/AtomicFile.h"
#include "base/IO/JsonWrite.h"

#include <fstream>
#include <sstream>

#include <json/json.h>

namespace SystemTool {
namespace IO {

namespace {

// Used for a null value and also for an array or object without members.
const char* const kEmptyJson = "Json object is empty !";
const char* const kNotObject = "Json is not an object !";

// The classic reader: comments allowed and kept, any root value, trailing text not examined.
// It is deprecated upstream in favour of CharReader, whose defaults differ.
bool ParseText(const char* begin, const char* end, Json::Value& value, std::string& error) {
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  Json::Reader reader;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  try {
    // The reader fills value as it goes, so after a failure it can hold the part read before the
    // error.
    if (reader.parse(begin, end, value, true)) return true;
    error = reader.getFormattedErrorMessages();
  } catch (const std::exception& e) {
    // The reader throws instead of reporting when nesting is too deep.
    error = e.what();
  }
  return false;
}

bool ParseFile(const std::string& path, Json::Value& value, std::string& error) {
  std::ifstream in(path, std::ios::in | std::ios::binary);
  std::string text;
  // A file that cannot be opened leaves the text empty, and parsing that fails, so the caller sees
  // a syntax error and not one about opening.
  if (in) {
    std::ostringstream buf;
    buf << in.rdbuf();
    text = buf.str();
  }
  return ParseText(text.data(), text.data() + text.size(), value, error);
}

// Reals without a ".0" of their own: 2.0 is written 2.
constexpr JsonWriteOptions kDocumentStyle{JsonWriteOptions::KeyOrder::AsStored, JsonWriteOptions::HexCase::Lower,
                                          JsonWriteOptions::WholeReals::Bare};

// Nested objects are flattened without a prefix, so equal names collide and the later one wins:
// {"a":1,"b":{"a":2}} gives a single entry, a = "2", and none for b. Entries already in out stay
// unless a member has the same name. Null and uintValue members are left out.
void Flatten(const Json::Value& obj, std::map<std::string, std::string>& out) {
  for (const std::string& name : obj.getMemberNames()) {
    const Json::Value& m = obj[name];
    switch (m.type()) {
      // An integer too wide for int is written as "0".
      case Json::intValue: out[name] = m.isInt() ? std::to_string(m.asInt()) : "0"; break;
      // std::to_string writes six decimals, so 2.5 becomes "2.500000".
      case Json::realValue: out[name] = std::to_string(m.asDouble()); break;
      case Json::stringValue: out[name] = m.asString(); break;
      case Json::booleanValue: out[name] = m.asBool() ? "true" : "false"; break;
      case Json::arrayValue: {
        std::string joined;
        // Elements that are not strings keep their comma but add no text: ["a",1,"b"] becomes
        // "a,,b".
        for (Json::ArrayIndex i = 0; i < m.size(); ++i) {
          if (i) joined += ',';
          if (m[i].isString()) joined += m[i].asString();
        }
        out[name] = joined;
        break;
      }
      case Json::objectValue: Flatten(m, out); break;
      case Json::nullValue:
      case Json::uintValue: break;
    }
  }
}

}  // namespace

// Keeps the jsoncpp members in this source file. The error text belongs to one document and does
// not travel with copies.
struct JsonDocument::Impl {
  Json::Value value;
  std::string error;
  bool released = false;
  Json::Value scratch;  // what Get hands out when the value has the wrong type
};

JsonDocument::JsonDocument() : m_impl(new Impl) {}

JsonDocument::JsonDocument(const Json::Value& value) : m_impl(new Impl) { m_impl->value = value; }

// The swap avoids a deep copy and leaves the argument null, the state of a fresh Impl.
JsonDocument::JsonDocument(Json::Value&& value) : m_impl(new Impl) { m_impl->value.swap(value); }

// A deep copy: later edits of either document do not show in the other. The error text starts out
// empty.
JsonDocument::JsonDocument(const JsonDocument& other) : m_impl(new Impl) {
  m_impl->value = other.m_impl->value;
  m_impl->released = other.m_impl->released;
}

// Copies the value but leaves this document's own error text as it was.
JsonDocument& JsonDocument::operator=(const JsonDocument& other) {
  if (this != &other) {
    m_impl->value = other.m_impl->value;
    m_impl->released = other.m_impl->released;
  }
  return *this;
}

JsonDocument::~JsonDocument() {
  if (m_impl) m_impl->released = true;
}

void JsonDocument::Initialize() {}

void JsonDocument::Destory() { m_impl->released = true; }

std::string JsonDocument::GetErrorMsg() const { return m_impl->error; }

void JsonDocument::SetTypeError(const char* what) {
  m_impl->error = std::string("Json value has the wrong type: ") + what;
}

// ---- parsing and writing ----

bool JsonDocument::ParseFromFile(const std::string& path) {
  if (path.empty()) {
    m_impl->error = "Input file path is empty !";
    return false;
  }
  return ParseFile(path, m_impl->value, m_impl->error);
}

bool JsonDocument::ParseFromData(const std::string& text, JsonDocument& target) {
  std::string error;
  // The parsed value goes into target, but an error text goes to this document, so callers must
  // ask this one and not target.
  if (ParseText(text.data(), text.data() + text.size(), target.m_impl->value, error)) return true;
  m_impl->error = error;
  return false;
}

JsonDocument JsonDocument::FromJson(const std::string& text, std::string& error) {
  JsonDocument doc;
  if (ParseText(text.data(), text.data() + text.size(), doc.m_impl->value, error)) return doc;
  // Drops the partly filled document, so a failed parse gives a null one.
  return JsonDocument();
}

JsonDocument JsonDocument::FromJsonFile(const std::string& path, std::string& error) {
  JsonDocument doc;
  // Gives a null document and leaves error untouched, so an unchanged error text does not prove
  // that something was read.
  if (path.empty()) return doc;
  if (ParseFile(path, doc.m_impl->value, error)) return doc;
  return JsonDocument();
}

std::string JsonDocument::ToJson() {
  if (m_impl->value.isNull()) {
    m_impl->error = kEmptyJson;
    return std::string();
  }
  return WriteJson(m_impl->value, kDocumentStyle);
}

bool JsonDocument::WriteToFile(const std::string& path) {
  if (path.empty()) {
    m_impl->error = "File path is empty !";
    return false;
  }
  // Written beside the target and renamed over it, so a failed write never leaves a cut file.
  switch (ReplaceFileAtomically(path, ToJson())) {
    case ReplaceResult::Ok:
      return true;
    case ReplaceResult::WriteFailed:
      m_impl->error = "Failed to write the file for json data !";
      return false;
    // Results other than Ok and WriteFailed are reported as a failure to open.
    default:
      m_impl->error = "Failed to open the file for json data !";
      return false;
  }
}

bool JsonDocument::Flush(const std::string& path) {
  if (path.empty()) {
    m_impl->error = "File path is empty !";
    return false;
  }
  return WriteToFile(path);
}

// ---- type tests ----

bool JsonDocument::IsNull() {
  // The error text is set when the answer is true, the other way round from IsObject, which sets
  // it when the answer is false.
  if (!m_impl->value.isNull()) return false;
  m_impl->error = kEmptyJson;
  return true;
}

bool JsonDocument::IsObject() {
  if (m_impl->value.isObject()) return true;
  m_impl->error = kNotObject;
  return false;
}

bool JsonDocument::IsBool() const { return m_impl->value.isBool(); }
// jsoncpp tests the number and not how it is stored, so 2.0 counts as an int while 2.5 does not.
bool JsonDocument::IsInt() const { return m_impl->value.isInt(); }
bool JsonDocument::IsLongLong() const { return m_impl->value.isInt64(); }
// True for integers too, which is why code that sorts values by type has to test isInt before
// isDouble.
bool JsonDocument::IsDouble() const { return m_impl->value.isDouble(); }
bool JsonDocument::IsString() const { return m_impl->value.isString(); }
bool JsonDocument::IsArray() const { return m_impl->value.isArray(); }

bool JsonDocument::IsEmpty() {
  // In jsoncpp null, [] and {} are empty; the string "" and the number 0 are not.
  if (!m_impl->value.empty()) return false;
  m_impl->error = kEmptyJson;
  return true;
}

// ---- typed reads ----

std::string JsonDocument::ToString() const {
  return m_impl->value.isString() ? m_impl->value.asString() : std::string();
}
// The typed reads convert nothing that fails the matching test: 2.5 or "7" gives 0 and is not
// rounded or parsed. A result of 0 can thus also mean a wrong type, so test with IsInt first where
// that matters.
int JsonDocument::ToInt() const { return m_impl->value.isInt() ? m_impl->value.asInt() : 0; }
long long JsonDocument::ToLongLong() const { return m_impl->value.isInt64() ? m_impl->value.asInt64() : 0; }
unsigned long long JsonDocument::ToULongLong() const {
  // A negative number fails the test and gives 0 instead of wrapping round to a huge value.
  return m_impl->value.isUInt64() ? m_impl->value.asUInt64() : 0;
}
double JsonDocument::ToDouble() const { return m_impl->value.isDouble() ? m_impl->value.asDouble() : 0.0; }
// Just a JSON true gives true; the number 1 does not.
bool JsonDocument::ToBool() const { return m_impl->value.isBool() ? m_impl->value.asBool() : false; }

// ---- objects ----

bool JsonDocument::GetKeys(std::vector<std::string>& keys) {
  if (!m_impl->value.isObject()) {
    m_impl->error = kNotObject;
    return false;
  }
  // Replaces what keys held before; on failure keys is left as it was.
  keys = m_impl->value.getMemberNames();
  return true;
}

bool JsonDocument::IsContain(const std::string& key) {
  if (key.empty()) {
    m_impl->error = "Key is empty";
    return false;
  }
  if (!m_impl->value.isObject()) {
    m_impl->error = kNotObject;
    return false;
  }
  // A look-up: records read many members, and a list of every name per test is costly.
  return m_impl->value.isMember(key);
}

JsonDocument JsonDocument::GetKeyValue(const std::string& key) {
  if (key.empty()) {
    m_impl->error = "Key is empty !";
    return JsonDocument();
  }
  try {
    // The result is a copy, so changing it does not change this document. The non-const operator[]
    // adds a null member when the key is missing and turns a null value into an object; IsContain
    // tests for a key without adding it.
    return JsonDocument(m_impl->value[key]);
  } catch (const Json::Exception& e) {
    SetTypeError(e.what());
    return JsonDocument();
  }
}

// Gives a reference into the held value, so assigning to it edits the document. It must not be
// used after the document is destroyed or the member is removed. A missing key is added as null.
Json::Value& JsonDocument::Get(const std::string& key) {
  try {
    return m_impl->value[key];
  } catch (const Json::Exception& e) {
    SetTypeError(e.what());
    // Reset on each failure, so that something a caller wrote into scratch earlier does not come
    // back as a value. What is written here never reaches the document.
    m_impl->scratch = Json::Value();
    return m_impl->scratch;
  }
}

// The plain SetKeyValue overloads end here. An empty key is ignored without an error text, a null
// value becomes an object, and an existing member is replaced. A value that is neither null nor an
// object makes operator[] throw, and the document stays as it was.
void JsonDocument::Set(const std::string& key, const Json::Value& value) {
  if (key.empty()) return;
  try {
    m_impl->value[key] = value;
  } catch (const Json::Exception& e) {
    SetTypeError(e.what());
  }
}

void JsonDocument::SetKeyValue(const std::string& key, int value) { Set(key, Json::Value(value)); }
void JsonDocument::SetKeyValue(const std::string& key, const std::string& value) { Set(key, Json::Value(value)); }
void JsonDocument::SetKeyValue(const std::string& key, const char* value) {
  // A null pointer is stored as an empty string, since std::string cannot be built from null.
  Set(key, Json::Value(value ? std::string(value) : std::string()));
}
void JsonDocument::SetKeyValue(const std::string& key, double value) { Set(key, Json::Value(value)); }
void JsonDocument::SetKeyValue(const std::string& key, unsigned int value) { Set(key, Json::Value(value)); }
void JsonDocument::SetKeyValue(const std::string& key, long long value) {
  Set(key, Json::Value(static_cast<Json::Int64>(value)));
}
void JsonDocument::SetKeyValue(const std::string& key, unsigned long long value) {
  Set(key, Json::Value(static_cast<Json::UInt64>(value)));
}
void JsonDocument::SetKeyValue(const std::string& key, bool value, bool /*unused*/) { Set(key, Json::Value(value)); }

// Stores a copy of the other document's value, chosen by its type. A null argument matches no
// branch, so nothing is stored and an existing member keeps its value.
void JsonDocument::SetKeyValue(const std::string& key, JsonDocument& value) {
  if (key.empty()) return;
  const Json::Value& v = value.m_impl->value;
  if (v.isObject() || v.isArray()) {
    value.IsObject();  // an array argument gets "not an object" as its error text
    Set(key, v);
    return;
  }
  if (v.isBool()) {
    // A bool passed inside a document is stored as the number 1 or 0, whereas the overload taking
    // a plain bool stores true or false.
    Set(key, Json::Value(v.asBool() ? 1 : 0));
  } else if (v.isInt()) {
    Set(key, Json::Value(v.asInt()));
  } else if (v.isString()) {
    Set(key, v);
  } else if (v.isDouble()) {
    Set(key, Json::Value(v.asDouble()));
  }
}

void JsonDocument::ToMap(std::map<std::string, std::string>& out) {
  // A value that is not an object adds nothing, and out is not cleared first.
  if (m_impl->value.isObject()) Flatten(m_impl->value, out);
}

// ---- arrays ----

JsonDocument& JsonDocument::Append(const std::string& value) {
  AppendDocumentValue(JsonDocument(Json::Value(value)));
  return *this;
}
JsonDocument& JsonDocument::Append(int value) {
  AppendDocumentValue(JsonDocument(Json::Value(value)));
  return *this;
}
JsonDocument& JsonDocument::Append(double value) {
  try {
    // Appended directly, because AppendDocumentValue would see 2.0 as an int and store the integer
    // 2. A null value becomes an array on the first append.
    m_impl->value.append(Json::Value(value));
  } catch (const Json::Exception& e) {
    SetTypeError(e.what());
  }
  return *this;
}
JsonDocument& JsonDocument::Append(long long value) {
  try {
    m_impl->value.append(Json::Value(static_cast<Json::Int64>(value)));
  } catch (const Json::Exception& e) {
    SetTypeError(e.what());
  }
  return *this;
}
// The argument is a copy, so a document can be appended to itself.
JsonDocument& JsonDocument::Append(JsonDocument value) {
  AppendDocumentValue(value);
  return *this;
}

// Appends by the argument's type; nulls and nested arrays are skipped. A 64-bit integer outside the
// int range stays an integer (a double would lose digits above 2^53).
bool JsonDocument::AppendDocumentValue(const JsonDocument& doc) {
  const Json::Value& v = doc.m_impl->value;
  // The tests run from narrow to wide: 2.0 passes isInt and becomes 2, 3000000000 fails it and is
  // kept by isInt64, and 2 to the power 63 fails that too and is kept by isUInt64. isDouble comes
  // last because it accepts every number, leaving it fractions such as 2.5 and reals beyond the
  // 64-bit range.
  Json::Value item;
  if (v.isObject()) {
    item = v;
  } else if (v.isBool()) {
    item = Json::Value(v.asBool());
  } else if (v.isInt()) {
    item = Json::Value(v.asInt());
  } else if (v.isString()) {
    item = v;
  } else if (v.isIntegral() && v.isInt64()) {
    item = Json::Value(v.asInt64());
  } else if (v.isIntegral() && v.isUInt64()) {
    item = Json::Value(v.asUInt64());
  } else if (v.isDouble()) {
    item = Json::Value(v.asDouble());
  } else {
    // Nulls and arrays end here without an error text, so the false result is the one sign that
    // nothing was added.
    return false;
  }
  try {
    m_impl->value.append(item);
  } catch (const Json::Exception& e) {
    SetTypeError(e.what());
    return false;
  }
  return true;
}

// Adds the elements of source behind those already here and does not replace them: [1] with source
// [2,[3],null,"x"] becomes [1,2,"x"], since AppendDocumentValue skips the inner array and the
// null. The error text for a null or empty source is set on source, not on this document.
void JsonDocument::SetArray(JsonDocument& source) {
  const Json::Value& src = source.m_impl->value;
  if (src.isNull()) {
    source.m_impl->error = kEmptyJson;
    return;
  }
  if (!src.isArray()) return;
  if (src.empty()) {
    source.m_impl->error = kEmptyJson;
    return;
  }
  if (&source == this) {
    // Without the copy src.size() would grow with each append and the loop would not end. The copy
    // is a different object, so the call below goes straight to the loop, and [1,2] becomes
    // [1,2,1,2].
    JsonDocument copy(src);  // appending to the array being read
    SetArray(copy);
    return;
  }
  for (Json::ArrayIndex i = 0; i < src.size(); ++i) {
    AppendDocumentValue(JsonDocument(src[i]));
  }
}

JsonDocument JsonDocument::operator[](unsigned int index) {
  try {
    // The result is a copy. An index past the end makes jsoncpp grow the array with nulls: index 3
    // on a two-element array leaves it with size 4, so compare with Size first.
    return JsonDocument(m_impl->value[static_cast<Json::ArrayIndex>(index)]);
  } catch (const Json::Exception& e) {
    SetTypeError(e.what());
    return JsonDocument();
  }
}

unsigned int JsonDocument::Size() const {
  const Json::Value& v = m_impl->value;
  // Strings, numbers, bools and null have size 0; for an object the members are counted.
  return (v.isArray() || v.isObject()) ? v.size() : 0u;
}

JsonDocument& JsonDocument::RemoveAt(int index) {
  // Must come before the cast below, which would turn -1 into a huge index.
  if (index < 0) {
    m_impl->error = "Failed to remove object ,index you input is irrlegal,check it please !";
    return *this;
  }
  Json::Value& v = m_impl->value;
  // An index past the end, or a value that is not an array, changes nothing and sets no error
  // text.
  if (!v.isArray() || static_cast<Json::ArrayIndex>(index) >= v.size()) return *this;
  Json::Value removed;
  // Later elements move down by one, so a loop that removes several should run from the highest
  // index to the lowest.
  v.removeIndex(static_cast<Json::ArrayIndex>(index), &removed);
  return *this;
}

JsonDocument& JsonDocument::Resize(int size) {
  if (size < 0) {
    m_impl->error = "Failed to resize array ,size you input is irrlegal,check it please !";
    return *this;
  }
  try {
    // Shrinking drops elements from the end, growing adds nulls, and a null value becomes an
    // array.
    m_impl->value.resize(static_cast<Json::ArrayIndex>(size));
  } catch (const Json::Exception& e) {
    SetTypeError(e.what());
  }
  return *this;
}

void JsonDocument::Clear() {
  try {
    // Keeps the type: a cleared array is still an array and a cleared object still an object. On a
    // string, number or bool jsoncpp throws, and the value stays.
    m_impl->value.clear();
  } catch (const Json::Exception& e) {
    SetTypeError(e.what());
  }
}

}  // namespace IO
}  // namespace SystemTool
