/*
 * Checks that objects and plain values survive being archived to bytes and read back, and that
 * damaged, foreign or too deeply nested input is refused. The small Codable types write their
 * fields under string keys and read them back in a static decode function. The fixture registers
 * those functions before a test runs, since the unarchiver finds a decoder by the class name
 * stored in the bytes. An archive is a magic line followed by JSON text, so several tests build or
 * edit one as a string. The archiver reports failure as an error with a code, the unarchiver as an
 * empty result and a log line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <random>

#include "platform/archive/ArchiveRegistry.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/json/JSONReader.h"
#include "platform/log.h"

using namespace platform;
using namespace platform::archive;

namespace {

// A resource record: nothing but its JSON, archived under "json".
class TestRecord : public Codable {
 public:
  // Used both as the name written into the archive and as the registry key; the two must agree or
  // the object can't be read back.
  static constexpr const char* kClass = "TestRecord";
  DictionaryRef json;

  std::string archiveClassName() const override { return kClass; }
  void encodeWithCoder(KeyedArchiver& coder) const override {
    // A null dictionary leaves the key out altogether, and such a record can still be archived and
    // read.
    if (json) coder.encodeValue(Value(json), "json");
  }
  // Static because no object exists yet when the registry calls it; it creates one and then fills
  // it from the coder.
  static std::shared_ptr<Codable> decode(KeyedUnarchiver& coder) {
    auto record = makeEmpty(coder);
    record->json = coder.decodeDictionary("json");
    return record;
  }
  static std::shared_ptr<TestRecord> makeEmpty(KeyedUnarchiver&) { return std::make_shared<TestRecord>(); }
};

// Inherits the encoding but needs its own class name and decoder. Without the name it would be
// archived as a TestRecord, and with the inherited decoder it would come back as one.
class TestProject : public TestRecord {
 public:
  static constexpr const char* kClass = "TestProject";
  std::string archiveClassName() const override { return kClass; }
  static std::shared_ptr<Codable> decode(KeyedUnarchiver& coder) {
    auto project = std::make_shared<TestProject>();
    project->json = coder.decodeDictionary("json");
    return project;
  }
};

// An object with typed fields and nested objects, in a value and on its own.
class TestFolder : public Codable {
 public:
  static constexpr const char* kClass = "TestFolder";
  std::optional<std::string> name;
  std::int64_t count = 0;
  bool shared = false;
  double ratio = 0;
  std::shared_ptr<TestRecord> main;
  // Folders can form a chain, or even a cycle, which the nesting tests make use of.
  std::shared_ptr<TestFolder> parent;
  std::optional<URL> link;
  Value extras;  // may hold records

  std::string archiveClassName() const override { return kClass; }
  void encodeWithCoder(KeyedArchiver& coder) const override {
    // Each key here has to match the one used in decode(), with the same type.
    coder.encodeString(name, "name");
    coder.encodeInt64(count, "count");
    coder.encodeBool(shared, "shared");
    coder.encodeDouble(ratio, "ratio");
    coder.encodeObject(main, "main");
    coder.encodeObject(parent, "parent");
    coder.encodeURL(link, "link");
    coder.encodeValue(extras, "extras");
  }
  static std::shared_ptr<Codable> decode(KeyedUnarchiver& coder) {
    auto folder = std::make_shared<TestFolder>();
    folder->name = coder.decodeString("name");
    folder->count = coder.decodeInt64("count");
    folder->shared = coder.decodeBool("shared");
    folder->ratio = coder.decodeDouble("ratio");
    // Accepts a TestRecord or a class registered as its subclass; the template argument only sets
    // the type of the returned pointer.
    folder->main = coder.decodeObjectOfClass<TestRecord>(TestRecord::kClass, "main");
    // Re-enters this decoder for the parent, and so on up the chain, until a folder without a
    // parent ends it.
    folder->parent = coder.decodeObjectOfClass<TestFolder>(kClass, "parent");
    folder->link = coder.decodeURL("link");
    // Only TestRecord is listed, yet a TestProject passes as its registered subclass, and an Error
    // is read back without being listed.
    folder->extras = coder.decodeValueOfClasses({TestRecord::kClass}, "extras");
    return folder;
  }
};

// Archives whatever value it is given under "v" (for wrong-kind cases).
class TestAny : public Codable {
 public:
  Value v;
  std::string archiveClassName() const override { return "TestAny"; }
  void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeValue(v, "v"); }
};

void registerTestClasses() {
  // The fixture asks for registration before every test, and the flag lets only the first request
  // through.
  static std::once_flag once;
  std::call_once(once, [] {
    ArchiveRegistry::registerClass(TestRecord::kClass, TestRecord::decode);
    // The third argument names the superclass. It is what lets a project be accepted where a
    // record is asked for.
    ArchiveRegistry::registerClass(TestProject::kClass, TestProject::decode, TestRecord::kClass);
    ArchiveRegistry::registerClass(TestFolder::kClass, TestFolder::decode);
    // This decoder ignores its input. The class just has to be known to the registry, so that one
    // case below is refused for being the wrong class and not an unregistered one.
    ArchiveRegistry::registerClass("TestAny", [](KeyedUnarchiver&) { return std::make_shared<TestAny>(); });
  });
}

DictionaryRef jsonDict(std::string_view text) {
  auto parsed = json::parseDictionary(text);
  EXPECT_TRUE(parsed.ok());
  // A failed parse is reported as a test failure and yields null, so the result is not
  // dereferenced when there is none.
  return parsed.ok() ? *parsed : nullptr;
}

Bytes archived(const Codable& object) {
  auto bytes = KeyedArchiver::archivedData(object);
  // The error is read only on failure, hence the second ok() check inside the message.
  EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error()->description());
  return bytes.ok() ? *bytes : Bytes();
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { registerTestClasses(); }
};

}  // namespace

TEST_F(ArchiveTest, RecordRoundTripsItsJSONUnderJsonKey) {
  TestProject project;
  // The count is 2^64 - 1, too large for a signed 64-bit integer, and the ratio is a whole number
  // written as 1.0. Both would change kind if numbers were read back carelessly.
  project.json = jsonDict(R"({"id":"p1","count":18446744073709551615,"ratio":1.0,"tags":["a",null,true],"n":{"x":-1}})");
  Bytes bytes = archived(project);
  ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "PKA1\n");

  // Accepted as itself and as its registered superclass.
  for (const char* accepted : {TestProject::kClass, TestRecord::kClass}) {
    // The string decides which classes are accepted, the template argument only the cast, so
    // asking for a record still gives back the full project.
    auto back = KeyedUnarchiver::unarchivedObjectOfClass<TestProject>(bytes, accepted);
    ASSERT_TRUE(back) << accepted;
    EXPECT_EQ(Value(back->json), Value(project.json));
    EXPECT_EQ((*back->json)["count"].kind(), Value::Kind::UInt);
    EXPECT_EQ((*back->json)["ratio"].kind(), Value::Kind::Double);
  }
  // A superclass object is not accepted where only the subclass is.
  TestRecord record;
  record.json = project.json;
  // Captures the log lines written while it is in scope, so it has to exist before the call that
  // is expected to log.
  log::Recorder log;
  // Acceptance runs one way: a subclass may stand in for its superclass, but not the reverse.
  EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses(archived(record), {TestProject::kClass}));
  EXPECT_TRUE(log.contains("Keyed archive refused"));
  EXPECT_TRUE(log.contains("TestRecord"));
}

TEST_F(ArchiveTest, NestedObjectsAndEveryValueKindRoundTrip) {
  auto grandparent = std::make_shared<TestFolder>();
  grandparent->name = "root";
  auto parent = std::make_shared<TestFolder>();
  parent->parent = grandparent;
  parent->count = -7;
  auto record = std::make_shared<TestRecord>();
  record->json = jsonDict(R"({"kind":"lumora#file"})");

  TestFolder folder;
  folder.name = "Designs";
  // The lowest 64-bit value, whose magnitude has no positive counterpart in the same type.
  folder.count = std::numeric_limits<std::int64_t>::min();
  folder.shared = true;
  // 0.1 has no exact binary form, so the exact comparison below needs enough digits to be written
  // to restore the same double.
  folder.ratio = 0.1;
  folder.main = record;
  folder.parent = parent;
  folder.link = URL::parse("https://accounts.example.com/o/oauth2/v2/auth");
  auto underlying = Error::withDescription("inner", 2, "inner failed");
  // Holds kinds that JSON lacks, such as bytes, dates, NaN and infinity, and kinds it would blur,
  // such as float against double or 1.0 against 1.
  folder.extras = Value(Dictionary{
      {"bytes", Value(Bytes{0, 1, 2, 255})},
      {"date", Value(Date{1766102400.25})},
      {"float", Value(0.1f)},
      {"nan", Value(std::nan(""))},
      {"inf", Value(-std::numeric_limits<double>::infinity())},
      {"uint", Value(18446744073709551615ull)},
      {"one", Value(1.0)},
      {"null", Value(Value::null)},
      {"text", Value("é \"quoted\"")},
      {"records", Value(Array{Value(record), Value(std::make_shared<TestProject>())})},
      {"error", Value(std::const_pointer_cast<Error>(Error::make(
                    "outer", -5, Dictionary{{Error::kUnderlyingErrorKey, Value(std::const_pointer_cast<Error>(underlying))},
                                            {"request", Value(std::make_shared<Object>())}})))},
  });

  auto back = KeyedUnarchiver::unarchivedObjectOfClass<TestFolder>(archived(folder), TestFolder::kClass);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "Designs");
  EXPECT_EQ(back->count, folder.count);
  EXPECT_TRUE(back->shared);
  EXPECT_EQ(back->ratio, 0.1);
  ASSERT_TRUE(back->main);
  EXPECT_EQ(Value(back->main->json), Value(record->json));
  // Stops here if a link of the chain is absent, as the checks that follow dereference both.
  ASSERT_TRUE(back->parent && back->parent->parent);
  EXPECT_EQ(back->parent->count, -7);
  EXPECT_EQ(back->parent->parent->name, "root");
  // The topmost folder never had a parent, and the absent key must not turn into an empty folder.
  EXPECT_FALSE(back->parent->parent->parent);
  ASSERT_TRUE(back->link);
  EXPECT_EQ(back->link->absoluteString(), "https://accounts.example.com/o/oauth2/v2/auth");

  const Value& x = back->extras;
  EXPECT_EQ(*x["bytes"].bytes(), (Bytes{0, 1, 2, 255}));
  // The fraction .25 is exact in binary, so equality without a tolerance is right here.
  EXPECT_EQ(x["date"].date()->secondsSince1970, 1766102400.25);
  EXPECT_TRUE(x["float"].isFloat());
  // The expected value is the float widened to double, which differs slightly from the double 0.1.
  EXPECT_EQ(x["float"].doubleValue(), static_cast<double>(0.1f));
  // NaN never equals itself, so it can't be compared with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(x["nan"].doubleValue()));
  EXPECT_EQ(x["inf"].doubleValue(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(x["uint"].kind(), Value::Kind::UInt);
  EXPECT_EQ(x["one"].kind(), Value::Kind::Double);
  EXPECT_TRUE(x["null"].isNull());
  EXPECT_EQ(x["text"].string(), "é \"quoted\"");
  ASSERT_EQ(x["records"].size(), 2u);
  EXPECT_TRUE(x["records"][0].objectAs<TestRecord>());
  // The second item keeps its own class and isn't reduced to the TestRecord that was listed.
  EXPECT_TRUE(x["records"][1].objectAs<TestProject>());
  auto error = x["error"].objectAs<const Error>();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is("outer", -5));
  ASSERT_TRUE(error->underlyingError());
  EXPECT_EQ(error->underlyingError()->localizedDescription(), "inner failed");
  EXPECT_TRUE(error->userInfoValue("request").isAbsent());  // not archivable, left out
}

TEST_F(ArchiveTest, PlainValuesRoundTripAndRefuseObjects) {
  Value date(Date{42.5});
  Bytes bytes = *KeyedArchiver::archivedDataWithValue(date);
  EXPECT_EQ(KeyedUnarchiver::unarchivedValue(bytes), date);
  // An empty array and an empty dictionary sit side by side, so that each has to keep its kind
  // when there is no content to tell them apart.
  Value list(Array{Value("com.example.session_1"), Value(Array{}), Value(Dictionary{})});
  EXPECT_EQ(KeyedUnarchiver::unarchivedValue(*KeyedArchiver::archivedDataWithValue(list)), list);

  // An object is refused where only plain values are asked for.
  auto withObject = *KeyedArchiver::archivedDataWithValue(Value(Array{Value(std::make_shared<TestRecord>())}));
  log::Recorder log;
  EXPECT_TRUE(KeyedUnarchiver::unarchivedValue(withObject).isAbsent());
  // The same bytes are readable once the class is listed, so the refusal above was due to the
  // missing permission and not to the data.
  EXPECT_TRUE(KeyedUnarchiver::unarchivedValueOfClasses(withObject, {TestRecord::kClass}).isArray());
}

TEST_F(ArchiveTest, ArchiverRefusesWhatItCannotHold) {
  auto cyclic = std::make_shared<TestFolder>();
  // The archiver follows parent without end here, so the nesting limit is what stops it, and a
  // cycle is reported as too deep.
  cyclic->parent = cyclic;
  auto r1 = KeyedArchiver::archivedData(*cyclic);
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error()->code(), kTooDeep);
  // Breaks the cycle, since an object holding a shared_ptr to itself would never be freed.
  cyclic->parent.reset();

  // A plain Object is dropped without an error from an Error's user info, but anywhere else in a
  // value it makes the whole archive fail.
  auto r2 = KeyedArchiver::archivedDataWithValue(Value(Array{Value(std::make_shared<Object>())}));
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error()->code(), kNotArchivable);

  // The bytes FF and FE never occur in UTF-8, so this string can't be written as text.
  auto r3 = KeyedArchiver::archivedDataWithValue(Value("\xff\xfe"));
  ASSERT_FALSE(r3.ok());
  EXPECT_EQ(r3.error()->code(), kInvalidText);
}

TEST_F(ArchiveTest, BadInputsGiveNoneAndALogLine) {
  TestRecord record;
  record.json = jsonDict(R"({"id":"r","items":[1,2,3]})");
  const Bytes good = archived(record);
  auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  // Archives the value in the normal way and then edits the text, so the input is valid in every
  // respect except the kind of value found under "json".
  auto anyWith = [&](Value v) {
    TestAny any;
    any.v = std::move(v);
    Bytes b = archived(any);
    // Re-label as a record so the record's decoder meets the wrong kind.
    std::string s(b.begin(), b.end());
    // Replaces the first match only, and 7 is the length of "TestAny". The new name is longer,
    // which does no harm, as the archive stores no lengths.
    s.replace(s.find("TestAny"), 7, "TestRecord");
    s.replace(s.find("\"v\""), 3, "\"json\"");
    return text(s);
  };

  struct Case {
    const char* what;
    Bytes bytes;
  };
  // In the raw strings the line break after PKA1 is part of the magic, so the text that follows
  // has to start in the first column.
  std::vector<Case> cases = {
      {"empty", {}},
      {"magic only", text("PKA1\n")},
      {"foreign", text("bplist00\xd1\x01\x02")},
      {"plain JSON without magic", text(R"({"c":"TestRecord","k":{}})")},
      {"wrong class", text(R"(PKA1
{"c":"TestAny","k":{}})")},
      {"unregistered class", text(R"(PKA1
{"c":"Nope","k":{}})")},
      {"not an object", text("PKA1\n\"TestRecord\"")},
      {"object with extra key", text(R"(PKA1
{"c":"TestRecord","k":{},"x":1})")},
      {"string under json", anyWith(Value("text"))},
      {"array under json", anyWith(Value(Array{}))},
      {"untagged dictionary", text(R"(PKA1
{"c":"TestRecord","k":{"json":{"a":1}}})")},
      {"bad base64", text(R"(PKA1
{"c":"TestRecord","k":{"json":{"m":{"a":{"b":"!!!"}}}}})")},
      {"URL that is no URL", text(R"(PKA1
{"c":"TestFolder","k":{"link":"not a url"}})")},
      {"date of text", text(R"(PKA1
{"c":"TestRecord","k":{"json":{"m":{"a":{"t":"now"}}}}})")},
      {"depth bomb", text("PKA1\n" + std::string(100000, '['))},
      {"huge length", Bytes(kMaxArchiveSize + 1, ' ')},
  };
  // Every truncation of a good archive.
  for (std::size_t n = 0; n < good.size(); ++n) {
    cases.push_back({"truncated", Bytes(good.begin(), good.begin() + static_cast<long>(n))});
  }
  // Random bytes, with and without the magic in front.
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    // Lengths run from 0 to 63 bytes.
    Bytes noise(random() % 64);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    // Every second input gets the magic, so 100 of the 200 pass that first check and reach the
    // parser behind it.
    if (i % 2) noise.insert(noise.begin(), kArchiveMagic.begin(), kArchiveMagic.end());
    cases.push_back({"random", std::move(noise)});
  }
  for (const auto& c : cases) {
    // A new recorder for each case, so that a line logged for an earlier one can't satisfy the
    // check.
    log::Recorder log;
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses(c.bytes, {TestRecord::kClass, TestFolder::kClass}))
        << c.what;
    EXPECT_TRUE(log.contains("Keyed archive refused")) << c.what;
  }
  // Shows that the refusals come from the inputs: the unchanged archive is accepted with the same
  // class.
  EXPECT_TRUE(KeyedUnarchiver::unarchivedObjectOfClasses(good, {TestRecord::kClass}));
}

// What the archiver writes the unarchiver reads, and one level more is
// refused both ways: a value read from an archive can always be saved again.
TEST_F(ArchiveTest, OneNestingLimitForWritingAndReading) {
  // Builds the same level twice, as archive text and as a Value, so the reader is tested against
  // handmade text and not only against what the writer produces.
  struct Shape {
    const char* what;
    std::string (*wrapText)(const std::string& inner);  // one level of archive text
    Value (*wrapValue)(Value inner);
  };
  // One dictionary level takes two pairs of braces in the text, because dictionaries are tagged
  // with "m". The limit counts levels of the value, not brackets in the JSON.
  const Shape shapes[] = {
      {"arrays", [](const std::string& in) { return "[" + in + "]"; },
       [](Value in) { return Value(Array{std::move(in)}); }},
      {"dictionaries", [](const std::string& in) { return R"({"m":{"a":)" + in + "}}"; },
       [](Value in) { return Value(Dictionary{{"a", std::move(in)}}); }},
  };
  for (const auto& shape : shapes) {
    for (std::size_t depth : {kMaxNesting, kMaxNesting + 1}) {
      const bool fits = depth <= kMaxNesting;
      std::string text = "1";
      Value value(1);
      // Starts at 1 because the bare number is a level itself: a depth of 3 means two wrappers
      // around it.
      for (std::size_t level = 1; level < depth; ++level) {
        text = shape.wrapText(text);
        value = shape.wrapValue(std::move(value));
      }
      auto written = KeyedArchiver::archivedDataWithValue(value);
      EXPECT_EQ(written.ok(), fits) << shape.what << " " << depth;
      if (!fits) {
        EXPECT_EQ(written.error()->code(), kTooDeep) << shape.what;
      }
      // The second argument is the level at which the value would sit. Level 1 gives the same
      // answer as archiving it alone.
      EXPECT_EQ(KeyedArchiver::checkArchivable(value, 1).ok(), fits) << shape.what << " " << depth;
      // One level further down even the deepest value that fits is too deep, so both depths are
      // refused.
      EXPECT_FALSE(KeyedArchiver::checkArchivable(value, 2).ok()) << shape.what << " " << depth;

      log::Recorder log;
      std::string archive = std::string(kArchiveMagic) + text;
      Value read = KeyedUnarchiver::unarchivedValue(Bytes(archive.begin(), archive.end()));
      // Reading has to agree with writing at both depths, one at the limit and one just past it.
      EXPECT_EQ(!read.isAbsent(), fits) << shape.what << " " << depth;
      if (fits) {
        EXPECT_EQ(read, value) << shape.what;
      }
    }
  }

  // Objects count alike: a chain of folders one level too long is refused.
  std::string chain = R"({"c":"TestFolder","k":{}})";
  // The innermost folder is already one object, so wrapping it kMaxNesting times makes kMaxNesting
  // + 1, just one too many.
  for (std::size_t level = 1; level <= kMaxNesting; ++level) chain = R"({"c":"TestFolder","k":{"parent":)" + chain + "}}";
  log::Recorder log;
  std::string archive = std::string(kArchiveMagic) + chain;
  EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClass<TestFolder>(Bytes(archive.begin(), archive.end()),
                                                                    TestFolder::kClass));
  // Makes sure the depth was the reason, since a slip in the handmade text would also give an
  // empty result.
  EXPECT_TRUE(log.contains("nested deeper"));
}
