/*
 * Exercises stored defaults against real files in a temporary folder: typed round trips, refused
 * values, damaged files, a crash in mid-write, two writing processes and the write at destruction.
 * Most tests change a domain through one object, synchronize, then open the domain again with a
 * second object to see what reached the disk. A domain's values live in one defaults.pka inside a
 * folder named after the domain, with a lock file beside it. Forked children report through their
 * exit status, because a failed expectation in a child would not reach the parent's results.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "TempFolder.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/files.h"
#include "platform/foundation/host_info.h"
#include "platform/log.h"

using namespace platform;
using defaults_test::TempFolder;

namespace {

constexpr const char* kDomain = "com.example.host";

// Gives a new object at every call, so a reopened domain does not reuse the first object's memory.
// The folder replaces any directory in `options`; the other settings, such as the crash hook, pass
// through.
std::shared_ptr<UserDefaults> open(const TempFolder& folder, UserDefaults::Options options = {}) {
  options.directory = folder.path();
  return UserDefaults::create(kDomain, std::move(options));
}

// A folder that cannot be listed gives an empty vector, so a comparison with the expected names
// fails normally instead of dereferencing a failed result.
std::vector<std::string> entries(const TempFolder& folder) {
  auto names = files::listDirectory(files::joinPath(folder.path(), kDomain));
  return names.ok() ? *names : std::vector<std::string>();
}

// Runs `child` in a forked process and answers its exit status.
template <class F>
int inChild(F&& child) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // The _exit that follows skips destructors and exit handlers, so the child neither removes the
    // parent's temporary folder nor goes on with the remaining tests.
    child();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status and gives -1, which no normal exit can produce,
  // since those are 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Several keys look like paths or contain separators. They are data inside the one file, and the
// folder listing further down shows that no key created a file of its own there.
TEST(UserDefaults, TypedValuesPersistAndKeysNeverBecomePaths) {
  TempFolder folder;
  {
    auto d = open(folder);
    EXPECT_EQ(d->filePath(), folder.path() + "/com.example.host/defaults.pka");
    d->setBool(true, "OAuth2: authorization");
    d->setInteger(-3, "../../escape");
    // A whole number stored as a double must come back as a double; the kind is checked after
    // reopening.
    d->setDouble(1.0, "/etc/passwd");
    d->setString("Drafts", "document:ABC-1:project");
    d->setData(Bytes{0, 255}, "blob");
    d->setDate(Date{1766102400.5}, "document:ABC-1:lastUploadDate");
    d->setValue(Value(Array{Value("s1"), Value(Dictionary{{"n", Value(1)}})}), "com.quandor.PKFSessionFetcher.downloads");
    d->setString("gone", "removed");
    // Set and removed before the first save, so the key must be absent from the file as well as
    // from memory.
    d->removeValueForKey("removed");
    EXPECT_TRUE(d->boolForKey("OAuth2: authorization"));
    ASSERT_TRUE(d->synchronize().ok());
  }
  auto d = open(folder);
  EXPECT_TRUE(d->boolForKey("OAuth2: authorization"));
  EXPECT_EQ(d->integerForKey("../../escape"), -3);
  EXPECT_EQ(d->valueForKey("/etc/passwd").kind(), Value::Kind::Double);
  EXPECT_EQ(d->stringForKey("document:ABC-1:project"), "Drafts");
  EXPECT_EQ(*d->dataForKey("blob"), (Bytes{0, 255}));
  // The half second has to survive the round trip, so dates cannot be stored as whole seconds.
  EXPECT_EQ(d->dateForKey("document:ABC-1:lastUploadDate")->secondsSince1970, 1766102400.5);
  EXPECT_EQ(d->arrayForKey("com.quandor.PKFSessionFetcher.downloads")->size(), 2u);
  EXPECT_TRUE(d->valueForKey("removed").isAbsent());
  EXPECT_FALSE(d->stringForKey("blob"));  // another kind: none
  EXPECT_EQ(d->integerForKey("missing", 9), 9);
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"defaults.lock", "defaults.pka"}));

  // Values are copies: changing what was read or stored changes nothing inside.
  auto list = d->arrayForKey("com.quandor.PKFSessionFetcher.downloads");
  // Empties the local copy; the next read must still find both elements.
  list->clear();
  EXPECT_EQ(d->arrayForKey("com.quandor.PKFSessionFetcher.downloads")->size(), 2u);

  // What the file cannot hold is refused by the setter, and the domain's
  // other changes still reach the disk.
  auto nested = [](std::size_t levels) {
    // Wraps the number 1 in `levels` arrays: 0 gives 1 itself, 2 gives [[1]].
    Value v(1);
    for (std::size_t i = 0; i < levels; ++i) v = Value(Array{std::move(v)});
    return v;
  };
  struct Refused {
    const char* what;
    Value value;
  };
  // The nesting case is one level past the deepest value accepted below, so the two together fix
  // the exact boundary: kMaxNesting - 1 is refused and kMaxNesting - 2 is stored.
  const Refused refused[] = {
      {"an object", Value(std::make_shared<Object>())},
      {"an object in an array", Value(Array{Value(std::make_shared<Object>())})},
      {"nested deeper than the file can hold", nested(archive::kMaxNesting - 1)},
      {"text that is not UTF-8", Value("\xff\xfe")},
  };
  for (const auto& c : refused) {
    // A new recorder for each case, so a message logged for an earlier value cannot satisfy this
    // one.
    log::Recorder log;
    EXPECT_FALSE(d->setValue(c.value, "refused")) << c.what;
    EXPECT_TRUE(d->valueForKey("refused").isAbsent()) << c.what;
    EXPECT_TRUE(log.contains("cannot be stored")) << c.what;
  }
  ASSERT_TRUE(d->setValue(nested(archive::kMaxNesting - 2), "deepest"));
  d->setString("after", "later");
  ASSERT_TRUE(d->synchronize().ok());
  auto reopened = open(folder);
  EXPECT_EQ(reopened->valueForKey("deepest"), nested(archive::kMaxNesting - 2));
  EXPECT_EQ(reopened->stringForKey("later"), "after");
}

TEST(UserDefaults, ADomainThatIsNoFileNameStaysInMemory) {
  TempFolder folder;
  // The domain serves as a folder name, so an empty one, one starting with a dot, or one holding a
  // slash or a line break gets no file. Such an object still works, but its values last no longer
  // than it does.
  for (const char* domain : {"", "..", ".hidden", "a/b", "../up", "a\nb"}) {
    log::Recorder log;
    auto d = UserDefaults::create(domain, UserDefaults::Options{folder.path(), {}});
    EXPECT_TRUE(d->filePath().empty()) << domain;
    d->setInteger(1, "k");
    EXPECT_EQ(d->integerForKey("k"), 1);
    // With no file behind the object there is nothing to write, and that counts as success.
    EXPECT_TRUE(d->synchronize().ok());
    EXPECT_TRUE(log.contains("memory only"));
  }
  EXPECT_TRUE(files::listDirectory(folder.path())->empty());
}

TEST(UserDefaults, CorruptFileGivesEmptyDefaultsAndIsKeptAside) {
  TempFolder folder;
  ASSERT_TRUE(files::createDirectories(files::joinPath(folder.path(), kDomain)).ok());
  const std::string path = files::joinPath(files::joinPath(folder.path(), kDomain), "defaults.pka");
  // Nested deeper than an archive may be: it could be read but never saved.
  const std::string tooDeep = "PKA1\n{\"m\":{\"k\":" + std::string(300, '[') + std::string(300, ']') + "}}";
  // Four kinds of damage: text cut off in the middle, bytes without the expected header, a list
  // where a dictionary belongs, and too much nesting. The explicit length of 16 keeps the second
  // string from ending at its leading zero byte.
  for (const std::string& garbage : {std::string("PKA1\n{\"m\":{\"k\":"), std::string("\x00\x01 not defaults", 16),
                                    std::string("PKA1\n[1,2]"), tooDeep}) {
    ASSERT_TRUE(files::writeFile(path, garbage).ok());
    log::Recorder log;
    auto d = open(folder);
    EXPECT_TRUE(d->dictionaryRepresentation().empty());
    EXPECT_TRUE(log.contains("moved aside"));
    // The damaged file is moved while the object is being created, before anything is written, so
    // the later save cannot overwrite it.
    EXPECT_FALSE(files::exists(path));
    d->setString("fresh", "k");
    ASSERT_TRUE(d->synchronize().ok());
    EXPECT_EQ(open(folder)->stringForKey("k"), "fresh");
    // Removes the healthy file just saved, so the next round starts with a damaged one; those set
    // aside stay.
    ASSERT_TRUE(files::removeItem(path).ok());
  }
  // Each damaged file is still there, unchanged.
  int aside = 0;
  for (const auto& name : entries(folder)) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (name.rfind("defaults.pka.corrupt-", 0) == 0) ++aside;
  }
  // One for each damaged input: every move needs a name of its own, or a later file would replace
  // an earlier one.
  EXPECT_EQ(aside, 4);
}

TEST(UserDefaults, CrashBetweenWriteAndRenameLeavesTheOldFile) {
  TempFolder folder;
  auto d = open(folder);
  d->setString("old", "k");
  ASSERT_TRUE(d->synchronize().ok());
  auto before = files::readFile(d->filePath());

  int status = inChild([&] {
    UserDefaults::Options options;
    // Runs once the new contents are written but before they replace the old file. Leaving here
    // skips the writer's destructor too, so its pending change gets no second chance to be saved.
    options.beforeReplaceForTesting = [] { ::_exit(42); };  // the crash
    auto writer = open(folder, options);
    writer->setString("new", "k");
    (void)writer->synchronize();
  });
  // 42 proves that the hook was reached; a child that returned from synchronize would exit with 0.
  EXPECT_EQ(status, 42);
  EXPECT_EQ(*files::readFile(d->filePath()), *before);
  EXPECT_EQ(open(folder)->stringForKey("k"), "old");

  // The dead writer's temporary file is cleared by the next writer.
  d->setString("next", "k");
  ASSERT_TRUE(d->synchronize().ok());
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"defaults.lock", "defaults.pka"}));
  EXPECT_EQ(open(folder)->stringForKey("k"), "next");
}

TEST(UserDefaults, TwoProcessesWritingAtOnceLoseNothing) {
  TempFolder folder;
  constexpr int kKeys = 40;
  // Synchronizing after every key makes the two processes take turns at the file as often as
  // possible. Failure is returned rather than expected, so that the child can turn it into an exit
  // status.
  auto writeKeys = [&](const std::string& who) {
    auto d = open(folder);
    for (int i = 0; i < kKeys; ++i) {
      d->setInteger(i, who + std::to_string(i));
      if (!d->synchronize().ok()) return false;
    }
    return true;
  };
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(writeKeys("child-") ? 0 : 1);
  bool parentOK = writeKeys("parent-");
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(parentOK);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto all = open(folder)->dictionaryRepresentation();
  // 40 keys from each process make 80. A writer that saved just its own view, without merging what
  // the other had stored, would leave fewer.
  EXPECT_EQ(all.size(), 2u * kKeys);
  for (int i = 0; i < kKeys; ++i) {
    // The fallback of -1 tells a missing key from the stored value 0.
    EXPECT_EQ(all["child-" + std::to_string(i)].intValue(-1), i);
    EXPECT_EQ(all["parent-" + std::to_string(i)].intValue(-1), i);
  }
}

TEST(UserDefaults, PendingChangesAreWrittenWhenTheObjectGoes) {
  TempFolder folder;
  // The temporary object dies at the end of this statement, and its destructor has to write the
  // change before the next line opens the domain.
  open(folder)->setString("kept", "k");  // never synchronized explicitly
  EXPECT_EQ(open(folder)->stringForKey("k"), "kept");
  auto d = open(folder);
  d->removeValueForKey("k");
  // A removal is a pending change too and must reach the file in the same way.
  d.reset();
  EXPECT_FALSE(open(folder)->stringForKey("k"));
}

TEST(UserDefaults, StandardIsTheHostDomainUnderTheConfigFolder) {
  TempFolder folder;
  ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
  // The config folder and the identifier are both set before the first use of standard(), because
  // its file path is built from them.
  HostInfo::current().setBundleIdentifier("com.example.standard-test");
  auto standard = UserDefaults::standard();
  EXPECT_EQ(standard, UserDefaults::forDomain("com.example.standard-test"));  // one shared object
  EXPECT_EQ(standard->filePath(), folder.path() + "/com.example.standard-test/defaults.pka");
  standard->setBool(true, "flag");
  ASSERT_TRUE(standard->synchronize().ok());
  EXPECT_TRUE(files::exists(standard->filePath()));
  // The identifier and the environment variable are shared by the whole process, so both are put
  // back for the tests that follow.
  HostInfo::current().reset();
  ::unsetenv("XDG_CONFIG_HOME");
}
