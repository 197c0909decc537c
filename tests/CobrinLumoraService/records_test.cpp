// The Lumora records: what the plug-in reads and writes, and one consistency
// check over the whole table.

#include <cctype>
#include <set>

#include <gtest/gtest.h>

#include "CobrinLumora/BNXCobrinLumoraRecords.h"
#include "platform/json/JSONReader.h"
#include "platform/json/JSONWriter.h"

using platform::Value;

namespace {
Value json(std::string_view text) { return platform::json::parse(text).value(); }
std::string text(const Value& v) { return platform::json::write(v).value(); }

// "REMOTE_SERVICE_UNSPECIFIED" -> "RemoteServiceUnspecified"
std::string valuePart(std::string_view value) {
  std::string part;
  bool upper = true;
  for (char c : value) {
    if (c == '_') {
      upper = true;
      continue;
    }
    part += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                  : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = false;
  }
  return part;
}
}  // namespace

template <class Record>
void checkDescriptionKey() {
  auto read = Record::objectWithJSON(json(R"({"description":"about"})"));
  EXPECT_EQ(read->descriptionProperty(), "about");
  auto written = Record::object();
  written->setDescriptionProperty("text");
  EXPECT_EQ(text(written->JSON()), R"({"description":"text"})");
  EXPECT_FALSE(written->additionalJSONKeys());
  EXPECT_EQ(written->JSONDescription(), "{description:\"text\"}");
}

TEST(LumoraRecordsTest, DescriptionIsReadAndWrittenUnderItsOwnKey) {
  checkDescriptionKey<BNXCobrinLumora_File>();
  checkDescriptionKey<BNXCobrinLumora_Project>();
}

TEST(LumoraRecordsTest, UploadFieldsAreWrittenAsThePluginNeedsThem) {
  auto collection = BNXCobrinLumora_File::object();
  collection->setDisplayName("Artboards");
  collection->setIsFolder(true);
  collection->setSourceType(kBNXCobrinLumora_File_SourceType_Karvo);
  EXPECT_EQ(text(collection->JSON()), R"({"displayName":"Artboards","isFolder":true,"sourceType":"KARVO"})");

  auto image = BNXCobrinLumora_File::object();
  image->setIsFolder(false);
  image->setIsDraft(false);
  image->setRank(3);
  image->setParentName("projects/p/files/f");
  EXPECT_EQ(text(image->JSON()), R"({"isDraft":false,"isFolder":false,"parentName":"projects/p/files/f","rank":3})");
  EXPECT_TRUE(image->rank().isInteger());
  EXPECT_FALSE(image->isFolder().boolValue(true));

  // A number field the JSON lacks reads as none.
  EXPECT_FALSE(BNXCobrinLumora_File::object()->rank());
  EXPECT_FALSE(BNXCobrinLumora_File::object()->name());

  // A request with no field set goes out as "{}".
  auto version = BNXCobrinLumora_VersionFileRequest::object();
  EXPECT_EQ(text(BNXRuntimeCommon::jsonFromAPIObject(Value(version), nullptr)), "{}");
  auto start = BNXCobrinLumora_StartUploadFileRequest::object();
  start->setMimeType("image/png");
  EXPECT_EQ(text(start->JSON()), R"({"mimeType":"image/png"})");
}

TEST(LumoraRecordsTest, ItemAndFieldClasses) {
  auto files = BNXCobrinLumora_ListFilesResponse::objectWithJSON(
      json(R"({"files":[{"name":"f1","dimensions":{"width":4,"height":3},"videoDuration":"2.5s",)"
           R"("updateTime":"2019-01-02T10:20:30Z"}],"nextPageToken":"n"})"));
  ASSERT_TRUE(files->files());
  auto file = files->files()->at(0);
  EXPECT_EQ(file->name(), "f1");
  EXPECT_EQ(file->dimensions()->width(), Value(4));
  EXPECT_EQ(file->videoDuration()->seconds(), 2);
  EXPECT_EQ(file->updateTime()->RFC3339String(), "2019-01-02T10:20:30Z");
  EXPECT_EQ(files->objectAtIndexedSubscript(0).object(), Value(file).object());

  auto sources = BNXCobrinLumora_ListSourceFilesResponse::objectWithJSON(json(R"({"files":[{"name":"s1"}]})"));
  ASSERT_TRUE(sources->files());
  EXPECT_EQ(sources->files()->at(0)->name(), "s1");
  EXPECT_TRUE(sources->objectAtIndexedSubscript(0).objectAs<BNXCobrinLumora_SourceFile>());
  EXPECT_FALSE(sources->objectAtIndexedSubscript(0).objectAs<BNXCobrinLumora_File>());

  auto collaborator = BNXCobrinLumora_Collaborator::objectWithJSON(json(R"({"person":{"email":"a@b.c"}})"));
  ASSERT_TRUE(collaborator->person());
  EXPECT_EQ(collaborator->person()->email(), "a@b.c");

  auto preference = BNXCobrinLumora_EmailPreference::objectWithJSON(json(R"({"subscriptions":["FILE_SHARE"]})"));
  EXPECT_EQ(preference->subscriptions(), std::vector<std::string>{kBNXCobrinLumora_EmailPreference_Subscriptions_FileShare});

  auto projects = BNXCobrinLumora_ListProjectsResponse::objectWithJSON(
      json(R"({"projects":[{"name":"projects/1","organizationPermission":"VIEWER"}]})"));
  auto project = projects->projects()->at(0);
  EXPECT_EQ(project->organizationPermission(), kBNXCobrinLumora_Project_OrganizationPermission_Viewer);
  EXPECT_EQ(project->organizationPermission(), kBNXCobrinLumora_Collaborator_PermissionLevel_Viewer);
  EXPECT_EQ(project->organizationPermission(), "VIEWER");
}

TEST(LumoraRecordsTest, UndeclaredKeysSurviveCopyAndArchive) {
  auto file = BNXCobrinLumora_File::objectWithJSON(json(R"({"name":"f","laterField":{"x":[1,null]},"rank":2.5})"));
  auto copy = file->copy();
  EXPECT_EQ(text(copy->JSON()), text(file->JSON()));
  EXPECT_EQ(copy->additionalJSONKeys(), std::vector<std::string>{"laterField"});

  auto bytes = file->archivedData();
  ASSERT_TRUE(bytes.ok());
  auto restored = BNXCobrinLumora_File::objectFromArchive(bytes.value());
  ASSERT_TRUE(restored);
  EXPECT_EQ(text(restored->JSON()), text(file->JSON()));
  EXPECT_TRUE(restored->isEqual(file.get()));
  EXPECT_FALSE(BNXCobrinLumora_Project::objectFromArchive(bytes.value()));
}

TEST(LumoraRecordsTest, TablesAreConsistent) {
  auto classes = BNXCobrinLumoraRecordClasses();
  ASSERT_EQ(classes.size(), 40u);
  std::size_t fields = 0, collections = 0, renames = 0, arrayMaps = 0;
  std::set<std::string> names;
  for (const BNXClass* cls : classes) {
    SCOPED_TRACE(cls->name());
    EXPECT_EQ(cls->name().rfind("BNXCobrinLumora_", 0), 0u);
    EXPECT_TRUE(names.insert(cls->name()).second);
    fields += cls->ownRows().size();
    renames += cls->propertyToJSONKeyMap().size();
    arrayMaps += cls->arrayPropertyToClassMap().size();
    EXPECT_LE(cls->arrayPropertyToClassMap().size(), 1u);

    for (const auto& row : cls->ownRows()) {
      const BNXResolvedField& field = cls->resolvedField(row.name);
      if (row.kind == BNXFieldKind::Array) {
        EXPECT_TRUE(field.itemClass) << row.name;
      }
      if (row.kind == BNXFieldKind::Record) {
        EXPECT_TRUE(field.fieldClass->canCreate()) << row.name;
        EXPECT_NE(field.fieldClass, &BNXObject::bnxClass()) << row.name;
      }
      if (field.jsonKey != field.name) {
        EXPECT_EQ(field.name, "descriptionProperty");
        EXPECT_EQ(field.jsonKey, "description");
      }
    }

    bool isList = cls->isSubclassOf(BNXCollectionObject::bnxClass());
    EXPECT_EQ(cls->parent(), isList ? &BNXCollectionObject::bnxClass() : &BNXObject::bnxClass());
    if (isList) {
      ++collections;
      std::string key = cls->collectionItemsKey();
      const BNXResolvedField* items = cls->findField(key);
      ASSERT_TRUE(items) << key;
      EXPECT_EQ(items->kind, BNXFieldKind::Array);
      ASSERT_TRUE(items->itemClass);
      EXPECT_TRUE(items->itemClass->canCreate());
      const BNXResolvedField* token = cls->findField("nextPageToken");
      ASSERT_TRUE(token);
      EXPECT_EQ(token->kind, BNXFieldKind::String);
      EXPECT_EQ(cls->ownRows().size(), 2u);
    }

    // Every record reads back from its own archive and from JSON.
    auto record = std::dynamic_pointer_cast<BNXObject>(cls->create());
    ASSERT_TRUE(record);
    EXPECT_EQ(&record->objectClass(), cls);
    record->setJSONValue("k", Value(1));
    auto bytes = record->archivedData();
    ASSERT_TRUE(bytes.ok());
    auto restored = BNXObject::unarchivedObjectOfClasses(bytes.value(), {cls});
    ASSERT_TRUE(restored);
    EXPECT_EQ(&restored->objectClass(), cls);
  }
  EXPECT_EQ(fields, 154u);
  EXPECT_EQ(collections, 9u);
  EXPECT_EQ(renames, 2u);
  EXPECT_EQ(arrayMaps, 12u);

  auto constants = BNXCobrinLumoraEnumConstants();
  EXPECT_EQ(constants.size(), 49u);
  for (const auto& c : constants) {
    std::string part = valuePart(c.value);
    ASSERT_GT(c.name.size(), part.size());
    EXPECT_EQ(c.name.substr(c.name.size() - part.size()), part) << c.name;
    EXPECT_EQ(c.name.rfind("kBNXCobrinLumora", 0), 0u) << c.name;
  }
}

TEST(LumoraRecordsTest, SignInScopes) {
  std::string email = kBNXAuthScopeCobrinLumoraUserinfoEmail;
  std::string profile = kBNXAuthScopeCobrinLumoraUserinfoProfile;
  EXPECT_EQ(email.rfind("https://", 0), 0u);
  EXPECT_EQ(email.substr(email.size() - 20), "/auth/userinfo.email");
  EXPECT_EQ(profile.substr(profile.size() - 22), "/auth/userinfo.profile");
  EXPECT_EQ(email.substr(0, email.size() - 20), profile.substr(0, profile.size() - 22));
}
