// The per-document memory over the host application's user defaults. Each
// test works in a defaults domain of its own inside a private configuration
// folder, so nothing touches the user's real preferences.

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/archive/KeyedArchiver.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/files.h"
#include "platform/foundation/host_info.h"
#include "platform/json/JSONReader.h"
#include "platform/json/JSONWriter.h"
#include "plugin/KARUserDefaultsManager.h"

using platform::UserDefaults;
using platform::Value;

namespace {

// Registered as a global environment, so one temporary folder serves the whole test program: gtest
// runs SetUp before the first test and TearDown after the last. The path is static because the
// fixture reads it without holding the instance.
class ConfigFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    // The folder has to exist before any test asks for its defaults. The last argument of setenv,
    // 1, replaces a value already in the environment, so a setting of the user's own does not win
    // over the private folder.
    path_ = *platform::files::makeTemporaryDirectory("plugin-defaults-test");
    ::setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
  }
  void TearDown() override { (void)platform::files::removeItem(path_); }
  [[nodiscard]] static const std::string& path() { return path_; }

 private:
  static inline std::string path_;
};
// Initializing this variable is what registers the environment, before main runs; the variable
// itself is not read. gtest takes ownership of the pointer, so nothing here deletes it.
[[maybe_unused]] auto* const configFolder = ::testing::AddGlobalTestEnvironment(new ConfigFolder);

Value json(std::string_view text) { return platform::json::parse(text).value(); }
std::string text(const Value& v) { return platform::json::write(v).value(); }

class KARUserDefaultsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's own name ends the domain, so entries stored by one test are not seen by the next.
    // The bundle identifier must be set before standard() is called, since the defaults take their
    // domain from it. The assertion then stops the test before it writes to some other domain.
    domain_ = std::string("com.example.plugin-test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    platform::HostInfo::current().setBundleIdentifier(domain_);
    defaults_ = UserDefaults::standard();
    ASSERT_EQ(defaults_->domain(), domain_);
  }
  // Pending removals reach the file before the folder goes.
  void TearDown() override { (void)defaults_->synchronize(); }

  // What a second reader of the domain's file sees now.
  [[nodiscard]] Value onDisk(const std::string& key) const {
    // Creates a new reader on each call instead of asking defaults_, so a value that defaults_
    // held only in memory would not pass as stored.
    return UserDefaults::create(domain_, {ConfigFolder::path(), {}})->valueForKey(key);
  }

  KARUserDefaultsManager memory_;
  std::string domain_;
  std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace

TEST_F(KARUserDefaultsManagerTest, KeysNameTheDocumentAndTheValue) {
  EXPECT_EQ(KARUserDefaultsManager::projectKeyForDocumentID("ABC-1"), "document:ABC-1:project");
  EXPECT_EQ(KARUserDefaultsManager::collectionKeyForDocumentID("ABC-1"), "document:ABC-1:collection");
  EXPECT_EQ(KARUserDefaultsManager::lastUploadDateKeyForDocumentID("ABC-1"), "document:ABC-1:lastUploadDate");
}

TEST_F(KARUserDefaultsManagerTest, ADocumentWithoutAnIdentifierHasNoMemory) {
  // Filling in an empty identifier would give "document::project", one key shared by every
  // document that has none. No key at all keeps such documents from reading each other's values.
  EXPECT_FALSE(KARUserDefaultsManager::projectKeyForDocumentID(""));
  EXPECT_FALSE(KARUserDefaultsManager::collectionKeyForDocumentID(""));
  EXPECT_FALSE(KARUserDefaultsManager::lastUploadDateKeyForDocumentID(""));

  // What an earlier version may have left under the shared keys is not read.
  auto leftOver = BNXCobrinLumora_Project::objectWithJSON(json(R"({"name":"projects/someone-elses"})"));
  // Written past the manager as a well-formed archive, so the empty answer below comes from the
  // missing identifier and not from an entry that cannot be decoded.
  defaults_->setValue(Value(*KARUserDefaultsManager::encodeObject(Value(leftOver))), "document::project");
  EXPECT_FALSE(memory_.projectForDocumentID(""));

  // With no identifier, three stores and one removal must all do nothing. A store under a shared
  // key would change the count of 1 checked below or overwrite the left-over entry, and the null
  // project would remove it.
  memory_.storeProject(BNXCobrinLumora_Project::objectWithJSON(json(R"({"name":"projects/p1"})")), "");
  memory_.storeCollection(BNXCobrinLumora_File::object(), "");
  memory_.storeLastUploadDate(platform::Date{9}, "");
  memory_.storeProject(nullptr, "");
  EXPECT_FALSE(memory_.projectForDocumentID(""));
  EXPECT_FALSE(memory_.collectionForDocumentID(""));
  EXPECT_FALSE(memory_.lastUploadDateForDocumentID(""));
  EXPECT_EQ(defaults_->dictionaryRepresentation().size(), 1u) << "only the left-over entry, untouched";
  EXPECT_TRUE(defaults_->valueForKey("document::project"));
}

TEST_F(KARUserDefaultsManagerTest, StoredValuesReadBackWholeAndReachTheDiskAtOnce) {
  // The nested, mixed values and the extra members have to survive archiving as well. An archive
  // that kept just the name would fail the comparison of the JSON texts.
  auto project = BNXCobrinLumora_Project::objectWithJSON(
      json(R"({"name":"projects/p1","displayName":"Mobile","notDeclared":{"a":[1,2.5,"x"]}})"));
  auto collection = BNXCobrinLumora_File::objectWithJSON(
      json(R"({"name":"projects/p1/files/c","isFolder":true,"sourceType":"KARVO","laterField":true})"));
  // The fraction .25 is exact in binary, so the dates can be compared for equality, and rounding
  // to whole seconds would show.
  const platform::Date date{1766108400.25};

  memory_.storeProject(project, "doc-1");
  memory_.storeCollection(collection, "doc-1");
  memory_.storeLastUploadDate(date, "doc-1");

  auto project2 = memory_.projectForDocumentID("doc-1");
  ASSERT_TRUE(project2);
  // A different pointer proves that the project was decoded anew and is not the stored object
  // handed back.
  EXPECT_NE(project2.get(), project.get());
  EXPECT_EQ(text(project2->JSON()), text(project->JSON()));
  auto collection2 = memory_.collectionForDocumentID("doc-1");
  ASSERT_TRUE(collection2);
  EXPECT_EQ(text(collection2->JSON()), text(collection->JSON()));
  EXPECT_EQ(memory_.lastUploadDateForDocumentID("doc-1"), date);

  // No synchronize call comes before these reads, so each store must have written the file itself.
  // All three values, the date included, are kept as archive bytes and not as plain values.
  EXPECT_TRUE(onDisk("document:doc-1:project").isBytes());
  EXPECT_TRUE(onDisk("document:doc-1:collection").isBytes());
  EXPECT_TRUE(onDisk("document:doc-1:lastUploadDate").isBytes());
}

TEST_F(KARUserDefaultsManagerTest, NoneRemovesOnlyThatDocumentsEntry) {
  auto project = BNXCobrinLumora_Project::objectWithJSON(json(R"({"name":"projects/p1"})"));
  auto other = BNXCobrinLumora_Project::objectWithJSON(json(R"({"name":"projects/p2"})"));
  memory_.storeProject(project, "doc-1");
  memory_.storeProject(other, "doc-2");
  memory_.storeLastUploadDate(platform::Date{5}, "doc-1");
  memory_.storeCollection(BNXCobrinLumora_File::object(), "doc-2");

  // The same object is stored for doc-1 and doc-3. Removing it from doc-1 must leave doc-3 alone,
  // because an entry belongs to a document and not to the object in it.
  memory_.storeProject(project, "doc-3");
  memory_.storeProject(nullptr, "doc-1");
  memory_.storeLastUploadDate(std::nullopt, "doc-1");
  // Removing an entry that was never there must be harmless.
  memory_.storeCollection(nullptr, "never-stored");

  EXPECT_FALSE(memory_.projectForDocumentID("doc-1"));
  EXPECT_FALSE(memory_.lastUploadDateForDocumentID("doc-1"));
  // Looks at the raw entry, since an empty answer from the manager could also mean an entry that
  // is present but unreadable.
  EXPECT_FALSE(defaults_->valueForKey("document:doc-1:project"));
  ASSERT_TRUE(memory_.projectForDocumentID("doc-2"));
  EXPECT_EQ(memory_.projectForDocumentID("doc-2")->name(), "projects/p2");
  EXPECT_TRUE(memory_.collectionForDocumentID("doc-2"));
  EXPECT_EQ(memory_.projectForDocumentID("doc-3")->name(), "projects/p1");
  EXPECT_FALSE(memory_.collectionForDocumentID("doc-1"));
}

TEST_F(KARUserDefaultsManagerTest, EntriesOfAnotherKindReadAsNoneAndStayInPlace) {
  auto fileArchive = *KARUserDefaultsManager::encodeObject(Value(BNXCobrinLumora_File::object()));
  auto projectArchive = *KARUserDefaultsManager::encodeObject(Value(BNXCobrinLumora_Project::object()));
  struct Case {
    const char* what;
    Value stored;
  };
  // These fail at different stages: the first two are bytes but no complete archive, the next two
  // are not bytes at all, and the last is a valid archive of the wrong class. The truncated one
  // keeps the first 12 bytes.
  const Case cases[] = {
      {"garbage bytes", Value(platform::Bytes{0x01, 0xff, 0x00, 0x7b})},
      {"a truncated archive", Value(platform::Bytes(projectArchive.begin(), projectArchive.begin() + 12))},
      {"a text", Value("projects/p1")},
      {"a date value", Value(platform::Date{7})},
      {"an archived date", Value(*KARUserDefaultsManager::encodeObject(Value(platform::Date{7})))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    defaults_->setValue(c.stored, "document:d:project");
    defaults_->setValue(c.stored, "document:d:collection");
    EXPECT_FALSE(memory_.projectForDocumentID("d"));
    EXPECT_FALSE(memory_.collectionForDocumentID("d"));
    // Reading must not clean up what it cannot decode, so the entry is still there afterwards.
    EXPECT_TRUE(defaults_->valueForKey("document:d:project"));
  }
  // Secure decoding: a record of the wrong class is not taken for the other.
  defaults_->setValue(Value(fileArchive), "document:d:project");
  // Each archive here is valid and sits under a key meant for another class, so only the class
  // check at decoding can turn it down.
  defaults_->setValue(Value(projectArchive), "document:d:collection");
  defaults_->setValue(Value(projectArchive), "document:d:lastUploadDate");
  EXPECT_FALSE(memory_.projectForDocumentID("d"));
  EXPECT_FALSE(memory_.collectionForDocumentID("d"));
  EXPECT_FALSE(memory_.lastUploadDateForDocumentID("d"));
}

TEST_F(KARUserDefaultsManagerTest, ClassOperationsNeedBothAnObjectAndAKey) {
  EXPECT_FALSE(KARUserDefaultsManager::objectForKey(std::nullopt));
  EXPECT_FALSE(KARUserDefaultsManager::objectForKey("document:x:project"));

  // One call has a key but no object, the other an object but no key. Either gap must leave the
  // domain empty.
  KARUserDefaultsManager::storeObjectAtKey(Value(), "document:x:project");
  KARUserDefaultsManager::storeObjectAtKey(Value(platform::Date{1}), std::nullopt);
  EXPECT_TRUE(defaults_->dictionaryRepresentation().empty());

  // An object that cannot be archived stores nothing.
  struct Plain : platform::Object {};
  // Plain adds nothing for archiving to its base class. encodeObject reports that with an empty
  // result, and storeObjectAtKey then writes no entry.
  EXPECT_FALSE(KARUserDefaultsManager::encodeObject(Value(std::make_shared<Plain>())));
  KARUserDefaultsManager::storeObjectAtKey(Value(std::make_shared<Plain>()), "document:x:project");
  EXPECT_FALSE(KARUserDefaultsManager::objectForKey("document:x:project"));

  // Stored through the class operation and read through a new manager, which works because the
  // state lives in the defaults and both sides build the same key for "x".
  KARUserDefaultsManager::storeObjectAtKey(Value(platform::Date{3}), "document:x:lastUploadDate");
  EXPECT_TRUE(KARUserDefaultsManager::objectForKey("document:x:lastUploadDate").isBytes());
  EXPECT_EQ(KARUserDefaultsManager().lastUploadDateForDocumentID("x"), platform::Date{3});
}
