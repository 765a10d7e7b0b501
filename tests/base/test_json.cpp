/*
 * Pins down how JsonDocument parses, prints, reads, changes and stores JSON. Failures are not
 * thrown: a call leaves a message in a document, or in the string given to the static readers, and
 * reads fall back to a null document or a default value. The tests therefore check results and
 * messages together. A message survives later successes, so several checks start from a newly
 * parsed document. The file tests use temporary directories and compare the stored bytes with the
 * output of ToJson.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <json/json.h>

#include "base/IO/JsonDocument.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using SystemTool::IO::JsonDocument;

// Meant for valid text only. It uses EXPECT because gtest's ASSERT macros return without a value
// and cannot be used in a function that returns one.
JsonDocument Parse(const std::string& text) {
  std::string error;
  JsonDocument doc = JsonDocument::FromJson(text, error);
  EXPECT_TRUE(error.empty()) << text << ": " << error;
  return doc;
}

// The reader accepts more than strict JSON: a leading comment, a bare scalar as the whole text,
// and other characters after the first complete value.
TEST(JsonDocument, ParsesClassicReaderInputs) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"// leading comment\n{\"a\":1}", true},
      {"5", true},
      {"{} and then other characters", true},
      {"\"just a string\"", true},
      {"[1,2,", false},
      {"{\"a\":}", false},
      {"", false},
  };
  for (const auto& c : cases) {
    JsonDocument holder;
    JsonDocument target;
    EXPECT_EQ(holder.ParseFromData(c.text, target), c.ok) << c.text;
    // A failure message goes to the parsing document, not the target.
    EXPECT_EQ(holder.GetErrorMsg().empty(), c.ok) << c.text;
    EXPECT_TRUE(target.GetErrorMsg().empty());
  }
  JsonDocument five = Parse("5");
  EXPECT_TRUE(five.IsInt());
  EXPECT_EQ(five.ToInt(), 5);
}

TEST(JsonDocument, FromJsonOfInvalidTextGivesNullDocumentAndReaderMessage) {
  std::string error;
  JsonDocument doc = JsonDocument::FromJson("{\"a\":", error);
  // The reader's message goes to the caller's string; the returned document is null and carries no
  // message of its own, as the second parse confirms.
  EXPECT_NE(error.find("Syntax error"), std::string::npos) << error;
  EXPECT_TRUE(doc.IsNull());
  JsonDocument fresh = JsonDocument::FromJson("{bad", error);
  EXPECT_TRUE(fresh.GetErrorMsg().empty());
}

TEST(JsonDocument, DeepNestingIsAParseErrorNotAnException) {
  // 5000 open brackets exceed the nesting limit of the jsoncpp reader, which throws in that case.
  // FromJson has to turn this into a message and a null document, and ParseFromData into false.
  std::string text(5000, '[');
  text += std::string(5000, ']');
  std::string error;
  JsonDocument doc;
  EXPECT_NO_THROW(doc = JsonDocument::FromJson(text, error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(doc.IsNull());
  JsonDocument target;
  EXPECT_FALSE(doc.ParseFromData(text, target));
}

TEST(JsonDocument, CompactOutput) {
  JsonDocument doc;
  doc.SetKeyValue("a", 1);
  EXPECT_EQ(doc.ToJson(), "{\"a\":1}");

  JsonDocument empty;
  // A document that is null as a whole prints as empty text and leaves a message, while a null
  // inside an object or array prints as null.
  EXPECT_EQ(empty.ToJson(), "");
  EXPECT_EQ(empty.GetErrorMsg(), "Json object is empty !");

  // A whole double loses its fraction, so 2.0 prints as 2, and 0.1 takes 17 digits to stay exact.
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it proves that integers do not
  // pass through one. NaN and the infinities have no JSON form and get these substitutes. Control
  // characters below 0x20 are escaped, while 0x7f and UTF-8 text go out as they are.
  struct Case {
    Json::Value value;
    const char* text;
  } cases[] = {
      {Json::Value(2.0), "2"},
      {Json::Value(0.1), "0.10000000000000001"},
      {Json::Value(-0.5), "-0.5"},
      {Json::Value(1e21), "1e+21"},
      {Json::Value(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Json::Value(std::numeric_limits<double>::infinity()), "1e+9999"},
      {Json::Value(-std::numeric_limits<double>::infinity()), "-1e+9999"},
      {Json::Value(Json::Int64(-9007199254740993LL)), "-9007199254740993"},
      {Json::Value(Json::UInt64(18446744073709551615ULL)), "18446744073709551615"},
      {Json::Value("中文 \"q\" \\ /\n\t\x01\x7f"), "\"中文 \\\"q\\\" \\\\ /\\n\\t\\u0001\x7f\""},
      {Json::Value(true), "true"},
  };
  for (const auto& c : cases) {
    JsonDocument d(c.value);
    EXPECT_EQ(d.ToJson(), c.text);
  }

  JsonDocument nested = Parse("{ \"z\" : [1, {\"名\": null}, \"x\"], \"a\" : {} , \"m\":[]}");
  // Members come out sorted by key, not in the order of the input, and arrays keep their order.
  EXPECT_EQ(nested.ToJson(), "{\"a\":{},\"m\":[],\"z\":[1,{\"名\":null},\"x\"]}");
}

TEST(JsonDocument, TypedReadsWithDefaults) {
  // A number converts only if it fits exactly: 3.0 gives 3, but 3.5 gives 0 instead of being cut
  // to 3, and -7 as unsigned or 5000000000 as int gives 0 instead of wrapping. Strings are not
  // parsed, so "12" reads as 0, and a bool does not count as a number.
  struct Case {
    const char* text;
    int i;
    long long ll;
    unsigned long long ull;
    double d;
    bool b;
    const char* s;
  } cases[] = {
      {"42", 42, 42, 42, 42.0, false, ""},
      {"-7", -7, -7, 0, -7.0, false, ""},
      {"3.0", 3, 3, 3, 3.0, false, ""},
      {"3.5", 0, 0, 0, 3.5, false, ""},
      {"5000000000", 0, 5000000000LL, 5000000000ULL, 5e9, false, ""},
      {"18446744073709551615", 0, 0, 18446744073709551615ULL, 18446744073709551615.0, false, ""},
      {"true", 0, 0, 0, 0.0, true, ""},
      {"\"12\"", 0, 0, 0, 0.0, false, "12"},
      {"null", 0, 0, 0, 0.0, false, ""},
      {"[1]", 0, 0, 0, 0.0, false, ""},
      {"{\"a\":1}", 0, 0, 0, 0.0, false, ""},
  };
  for (const auto& c : cases) {
    JsonDocument d = Parse(c.text);
    EXPECT_EQ(d.ToInt(), c.i) << c.text;
    EXPECT_EQ(d.ToLongLong(), c.ll) << c.text;
    EXPECT_EQ(d.ToULongLong(), c.ull) << c.text;
    EXPECT_DOUBLE_EQ(d.ToDouble(), c.d) << c.text;
    EXPECT_EQ(d.ToBool(), c.b) << c.text;
    EXPECT_EQ(d.ToString(), c.s) << c.text;
    // Falling back to a default is silent, so the message cannot tell a stored 0 from a failed
    // conversion.
    EXPECT_TRUE(d.GetErrorMsg().empty()) << c.text;
  }
  JsonDocument obj = Parse("{\"n\":5,\"s\":\"v\",\"big\":5000000000}");
  EXPECT_EQ(obj.GetKeyValue("n").ToInt(), 5);
  EXPECT_EQ(obj.GetKeyValue("s").ToString(), "v");
  EXPECT_TRUE(obj.GetKeyValue("big").IsLongLong());
  EXPECT_FALSE(obj.GetKeyValue("big").IsInt());
  EXPECT_EQ(obj.GetKeyValue("absent").ToInt(), 0);
}

TEST(JsonDocument, WrongTypeAccessNeverThrows) {
  // A cloud reply with a string where an object or array is expected.
  JsonDocument reply = Parse("{\"data\":\"oops\",\"list\":{\"k\":1}}");
  JsonDocument data = reply.GetKeyValue("data");
  JsonDocument got;
  ASSERT_NO_THROW(got = data.GetKeyValue("id"));
  EXPECT_TRUE(got.IsNull());
  EXPECT_FALSE(data.GetErrorMsg().empty());
  EXPECT_EQ(data.ToString(), "oops");  // unchanged

  JsonDocument list = reply.GetKeyValue("list");
  ASSERT_NO_THROW(got = list[0]);
  EXPECT_TRUE(got.IsNull());
  EXPECT_FALSE(list.GetErrorMsg().empty());

  JsonDocument s = Parse("\"text\"");
  Json::Value* ref = nullptr;
  // Get has to return a reference even when a string cannot have members. It refers to a null
  // value outside the document, whose text is unchanged in the check below.
  ASSERT_NO_THROW(ref = &s.Get("member"));
  EXPECT_TRUE(ref->isNull());
  EXPECT_NO_THROW(s.Append(1));
  EXPECT_NO_THROW(s.Append(std::string("x")));
  EXPECT_NO_THROW(s.Append(2.5));
  EXPECT_NO_THROW(s.Append(7LL));
  EXPECT_NO_THROW(s.Append(Parse("{\"o\":1}")));
  EXPECT_NO_THROW(s.SetKeyValue("k", 1));
  EXPECT_NO_THROW(s.Set("k", Json::Value(1)));
  EXPECT_NO_THROW(s.Resize(3));
  EXPECT_NO_THROW(s.Clear());
  // One comparison covers all the changing calls above: each leaves a document of the wrong type
  // as it was.
  EXPECT_EQ(s.ToJson(), "\"text\"");
  EXPECT_FALSE(s.GetErrorMsg().empty());

  // A chain of reads over the wrong shapes ends in a default, not in a crash.
  EXPECT_EQ(reply.GetKeyValue("data").GetKeyValue("items")[2].GetKeyValue("id").ToInt(), 0);
}

TEST(JsonDocument, InsertingAccess) {
  JsonDocument doc = Parse("{\"a\":1}");
  // Reading an absent key adds it with a null value, so GetKeyValue changes the document it reads
  // from. IsContain asks without this effect.
  JsonDocument missing = doc.GetKeyValue("b");
  EXPECT_TRUE(missing.IsNull());
  EXPECT_EQ(doc.ToJson(), "{\"a\":1,\"b\":null}");

  JsonDocument arr = Parse("[1]");
  // Indexing past the end extends the array in the same way: index 3 on one element leaves four.
  EXPECT_TRUE(arr[3].IsNull());
  EXPECT_EQ(arr.Size(), 4u);
  EXPECT_EQ(arr.ToJson(), "[1,null,null,null]");

  JsonDocument fresh;
  // A null document becomes an object on the first access by key, and the assignment goes through
  // the returned reference into it.
  fresh.Get("x") = Json::Value("y");
  EXPECT_EQ(fresh.ToJson(), "{\"x\":\"y\"}");

  JsonDocument keyless;
  EXPECT_TRUE(keyless.GetKeyValue("").IsNull());
  EXPECT_EQ(keyless.GetErrorMsg(), "Key is empty !");
}

TEST(JsonDocument, ObjectsKeysAndErrorTexts) {
  JsonDocument doc = Parse("{\"b\":1,\"a\":2,\"B\":3}");
  std::vector<std::string> keys = {"old"};
  ASSERT_TRUE(doc.GetKeys(keys));
  // The order is by byte value, which puts capital B ahead of a. On success the earlier content of
  // the list is replaced; on failure, below, it is left alone.
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_TRUE(doc.IsContain("a"));
  EXPECT_FALSE(doc.IsContain("c"));
  EXPECT_FALSE(doc.IsContain(""));
  EXPECT_EQ(doc.GetErrorMsg(), "Key is empty");

  JsonDocument arr = Parse("[1]");
  keys = {"kept"};
  EXPECT_FALSE(arr.GetKeys(keys));
  EXPECT_EQ(keys, std::vector<std::string>{"kept"});
  EXPECT_EQ(arr.GetErrorMsg(), "Json is not an object !");
  // A second document is needed because arr already holds this very message, and it would pass the
  // check even if IsContain had set nothing.
  JsonDocument arr2 = Parse("[1]");
  EXPECT_FALSE(arr2.IsContain("a"));
  EXPECT_EQ(arr2.GetErrorMsg(), "Json is not an object !");

  JsonDocument e1 = Parse("[]");
  EXPECT_TRUE(e1.IsEmpty());
  EXPECT_EQ(e1.GetErrorMsg(), "Json object is empty !");
  JsonDocument e2 = Parse("0");
  EXPECT_FALSE(e2.IsEmpty());
  EXPECT_FALSE(e2.IsObject());
  EXPECT_EQ(e2.GetErrorMsg(), "Json is not an object !");

  // A success does not clear the error text.
  EXPECT_TRUE(doc.IsObject());
  EXPECT_EQ(doc.GetErrorMsg(), "Key is empty");
}

TEST(JsonDocument, SetKeyValueOverloadsAndDocumentRules) {
  JsonDocument doc;
  doc.SetKeyValue("i", 7);
  doc.SetKeyValue("s", std::string("str"));
  // Without an overload for C strings, the pointer would convert to bool in preference to
  // std::string, because a built-in conversion ranks above a user-defined one.
  doc.SetKeyValue("lit", "literal");  // must not become true
  doc.SetKeyValue("d", 1.25);
  doc.SetKeyValue("u", 4000000000u);
  doc.SetKeyValue("ll", -5000000000LL);
  doc.SetKeyValue("ull", 18446744073709551615ULL);
  doc.SetKeyValue("b", true, false);
  // An empty key stores nothing, as the printed object shows.
  doc.SetKeyValue("", 1);
  EXPECT_EQ(doc.ToJson(),
            "{\"b\":true,\"d\":1.25,\"i\":7,\"lit\":\"literal\",\"ll\":-5000000000,\"s\":\"str\","
            "\"u\":4000000000,\"ull\":18446744073709551615}");

  // A document argument is stored by its value type: bools turn into 1 and 0, a whole double into
  // an integer, and null is skipped, so the target stays null. Append differs and keeps true as
  // true.
  struct Case {
    const char* arg;
    const char* stored;  // nullptr: nothing stored
  } cases[] = {
      {"true", "1"},  {"false", "0"},   {"3.0", "3"},       {"\"w\"", "\"w\""},
      {"2.5", "2.5"}, {"null", nullptr}, {"{\"k\":1}", "{\"k\":1}"}, {"[1,[2]]", "[1,[2]]"},
  };
  for (const auto& c : cases) {
    JsonDocument target;
    JsonDocument arg = Parse(c.arg);
    target.SetKeyValue("v", arg);
    if (c.stored) {
      EXPECT_EQ(target.ToJson(), std::string("{\"v\":") + c.stored + "}") << c.arg;
    } else {
      EXPECT_TRUE(target.IsNull()) << c.arg;
    }
  }
  JsonDocument arrArg = Parse("[1]");
  JsonDocument t;
  t.SetKeyValue("v", arrArg);
  // The array is stored, yet the message lands in the argument: its type is tested on the way and
  // the object test fails.
  EXPECT_EQ(arrArg.GetErrorMsg(), "Json is not an object !");
}

TEST(JsonDocument, AppendAndSetArrayRules) {
  JsonDocument arr;
  arr.Append(std::string("s")).Append(1).Append(2.5).Append(5000000000LL);
  arr.Append(Parse("true"));
  arr.Append(Parse("4.0"));
  arr.Append(Parse("{\"o\":1}"));
  arr.Append(Parse("null"));
  arr.Append(Parse("[9]"));
  arr.Append(Parse("9007199254740993"));  // stays exact
  // Ten appends give eight elements, since a null document and an array document are both skipped.
  EXPECT_EQ(arr.ToJson(), "[\"s\",1,2.5,5000000000,true,4,{\"o\":1},9007199254740993]");

  JsonDocument dest = Parse("[0]");
  JsonDocument src = Parse("[1,null,[2],\"x\",1.5,{\"k\":false}]");
  // Despite its name, this adds to the elements already there. Of the six source elements null and
  // the nested array are left out, so dest grows from one to five.
  dest.SetArray(src);
  EXPECT_EQ(dest.ToJson(), "[0,1,\"x\",1.5,{\"k\":false}]");

  JsonDocument nullSrc;
  dest.SetArray(nullSrc);
  EXPECT_EQ(nullSrc.GetErrorMsg(), "Json object is empty !");
  JsonDocument emptySrc = Parse("[]");
  dest.SetArray(emptySrc);
  EXPECT_EQ(emptySrc.GetErrorMsg(), "Json object is empty !");
  JsonDocument objSrc = Parse("{\"a\":1}");
  dest.SetArray(objSrc);
  // An object as source is ignored without a message, unlike a null or empty one.
  EXPECT_TRUE(objSrc.GetErrorMsg().empty());
  EXPECT_EQ(dest.Size(), 5u);

  dest.SetArray(dest);  // reads a copy of itself
  EXPECT_EQ(dest.Size(), 10u);
}

TEST(JsonDocument, RemoveResizeClearSize) {
  JsonDocument arr = Parse("[1,2,3]");
  // A negative index leaves a message, while one past the end, as in the next case, is ignored
  // silently.
  arr.RemoveAt(-1);
  EXPECT_EQ(arr.GetErrorMsg(), "Failed to remove object ,index you input is irrlegal,check it please !");
  JsonDocument arr2 = Parse("[1,2,3]");
  arr2.RemoveAt(3);
  EXPECT_TRUE(arr2.GetErrorMsg().empty());
  EXPECT_EQ(arr2.ToJson(), "[1,2,3]");
  arr2.RemoveAt(0);
  EXPECT_EQ(arr2.ToJson(), "[2,3]");
  arr2.Resize(4);
  EXPECT_EQ(arr2.ToJson(), "[2,3,null,null]");
  arr2.Resize(1);
  EXPECT_EQ(arr2.ToJson(), "[2]");
  arr2.Resize(-1);
  EXPECT_EQ(arr2.ToJson(), "[2]");
  EXPECT_FALSE(arr2.GetErrorMsg().empty());
  arr2.Clear();
  // Clear empties the value but keeps its kind: an array stays an array and, below, an object
  // stays an object.
  EXPECT_TRUE(arr2.IsArray());
  EXPECT_EQ(arr2.Size(), 0u);

  JsonDocument obj = Parse("{\"a\":1,\"b\":2}");
  EXPECT_EQ(obj.Size(), 2u);
  obj.RemoveAt(0);  // not an array: unchanged
  EXPECT_EQ(obj.Size(), 2u);
  obj.Clear();
  EXPECT_TRUE(obj.IsObject());
  // Size counts elements or members, so a string has size 0 whatever its length.
  EXPECT_EQ(Parse("\"abc\"").Size(), 0u);
}

TEST(JsonDocument, ToMapFlattens) {
  JsonDocument doc = Parse(
      "{\"n\":5,\"r\":1.5,\"s\":\"x\",\"b\":false,\"o\":{\"k\":\"w\"},\"l\":[\"p\",\"q\",7],"
      "\"big\":-5000000000,\"huge\":18446744073709551615,\"z\":null,\"e\":[]}");
  std::map<std::string, std::string> out = {{"s", "old"}, {"keep", "me"}};
  doc.ToMap(out);
  // Nested members move up without their parent's name, so "o" leaves only k. An array becomes its
  // strings, each followed by a comma: "p,q," with the 7 dropped. A real gets six decimals,
  // -5000000000 does not fit an int and becomes "0", and the null and the huge unsigned value
  // produce no entry. Entries already in the map are overwritten or kept, never cleared.
  std::map<std::string, std::string> expected = {{"b", "false"}, {"k", "w"},  {"l", "p,q,"}, {"n", "5"},
                                                 {"r", "1.500000"}, {"s", "x"}, {"big", "0"}, {"e", ""},
                                                 {"keep", "me"}};
  EXPECT_EQ(out, expected);
}

TEST(JsonDocument, CopySemantics) {
  JsonDocument a = Parse("{\"a\":1}");
  a.IsContain("");
  ASSERT_FALSE(a.GetErrorMsg().empty());
  JsonDocument b(a);
  // The copy constructor takes the value but not the message. Assignment, further down, also
  // leaves the target's own message in place.
  EXPECT_TRUE(b.GetErrorMsg().empty());
  b.SetKeyValue("a", 2);
  EXPECT_EQ(a.ToJson(), "{\"a\":1}");

  JsonDocument c = Parse("[1]");
  std::vector<std::string> keys;
  c.GetKeys(keys);  // leaves "not an object"
  std::string before = c.GetErrorMsg();
  c = a;
  EXPECT_EQ(c.GetErrorMsg(), before);
  EXPECT_EQ(c.ToJson(), "{\"a\":1}");
  c = c;
  EXPECT_EQ(c.ToJson(), "{\"a\":1}");
  c.Destory();
  // The content is still there after Destory, so the call does not reset the document.
  EXPECT_EQ(c.ToJson(), "{\"a\":1}");
}

TEST(JsonDocument, FileRoundTrip) {
  std::string dir = testsupport::MakeTempDir("json");
  std::string path = dir + "/doc.json";
  JsonDocument doc = Parse("{\"名字\":\"值\",\"n\":[1,2.5,true],\"o\":{\"x\":null}}");
  ASSERT_TRUE(doc.WriteToFile(path));
  EXPECT_EQ(testsupport::ReadFile(path), doc.ToJson());

  JsonDocument back;
  ASSERT_TRUE(back.ParseFromFile(path));
  EXPECT_EQ(back.ToJson(), doc.ToJson());
  std::string error;
  EXPECT_EQ(JsonDocument::FromJsonFile(path, error).ToJson(), doc.ToJson());
  EXPECT_TRUE(error.empty());

  // Replacing a longer file leaves no tail behind.
  JsonDocument small = Parse("[1]");
  ASSERT_TRUE(small.Flush(path));
  EXPECT_EQ(testsupport::ReadFile(path), "[1]");

  JsonDocument null;
  // A null document prints as empty text, so the write succeeds and leaves an empty file.
  EXPECT_TRUE(null.WriteToFile(path));
  EXPECT_EQ(testsupport::ReadFile(path), "");
}

// The file is replaced through a temporary file, yet to its owner it must look as if written in
// place: a restricted file stays restricted, a link stays a link to the rewritten file, and no
// temporary file is left behind.
TEST(JsonDocument, FileWriteKeepsModeAndLinks) {
  std::string dir = testsupport::MakeTempDir("json");
  std::string path = dir + "/private.json";
  testsupport::WriteFile(path, "{}");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  JsonDocument doc = Parse("{\"token\":\"t\"}");
  ASSERT_TRUE(doc.WriteToFile(path));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(testsupport::ReadFile(path), doc.ToJson());

  std::string link = dir + "/link.json";
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  JsonDocument other = Parse("[2]");
  ASSERT_TRUE(other.WriteToFile(link));
  // lstat describes the link itself; stat would report the file behind it and hide a link that had
  // been replaced.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(testsupport::ReadFile(path), "[2]");

  // A new file gets the mode a plain create gives under the process's umask.
  mode_t old = ::umask(027);
  ASSERT_TRUE(other.WriteToFile(dir + "/new.json"));
  ::umask(old);
  ASSERT_EQ(::stat((dir + "/new.json").c_str(), &st), 0);
  // A plain create asks for 0666, and the umask 027 removes bits from it, which leaves 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  std::vector<std::string> names;
  // Works as an if with its own variable: d is set to null after the first pass, so the body runs
  // at most once, and not at all if the directory cannot be opened.
  for (DIR* d = ::opendir(dir.c_str()); d != nullptr; d = nullptr) {
    while (struct dirent* e = ::readdir(d)) names.push_back(e->d_name);
    ::closedir(d);
  }
  EXPECT_EQ(names.size(), 5u);  // ".", "..", private.json, link.json, new.json
}

TEST(JsonDocument, FileErrors) {
  std::string dir = testsupport::MakeTempDir("json");
  JsonDocument doc = Parse("{\"a\":1}");
  EXPECT_FALSE(doc.WriteToFile(""));
  EXPECT_EQ(doc.GetErrorMsg(), "File path is empty !");
  EXPECT_FALSE(doc.Flush(""));
  EXPECT_FALSE(doc.WriteToFile(dir + "/missing/doc.json"));
  EXPECT_EQ(doc.GetErrorMsg(), "Failed to open the file for json data !");

  JsonDocument reader;
  EXPECT_FALSE(reader.ParseFromFile(""));
  EXPECT_EQ(reader.GetErrorMsg(), "Input file path is empty !");
  EXPECT_FALSE(reader.ParseFromFile(dir + "/absent.json"));
  // An absent file is reported as a syntax error, not as a failure to open, so the message alone
  // does not tell it from bad content.
  EXPECT_NE(reader.GetErrorMsg().find("Syntax error"), std::string::npos);

  testsupport::WriteFile(dir + "/bad.json", "{\"a\":[1,");
  std::string error = "untouched";
  EXPECT_TRUE(JsonDocument::FromJsonFile("", error).IsNull());
  // An empty path leaves the caller's string alone, so a caller has to look at the null document
  // and not only at the error text.
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(JsonDocument::FromJsonFile(dir + "/bad.json", error).IsNull());
  EXPECT_NE(error, "untouched");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
