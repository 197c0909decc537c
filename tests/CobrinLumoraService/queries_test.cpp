// The Lumora query table and the preset service: the nine methods the
// upload workflow uses, end to end against a loopback server, and a
// consistency check over all 50 rows.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "CobrinLumora/BNXCobrinLumoraQuery.h"
#include "CobrinLumora/BNXCobrinLumoraService.h"
#include "platform/dispatch/RunLoop.h"
#include "test_support/LoopbackServer.h"

using platform::Value;
using test_support::LoopbackServer;
using test_support::RecordedRequest;
using test_support::Response;

namespace {

TEST(LumoraQueries, TableConsistency) {
  auto methods = BNXCobrinLumoraMethods();
  ASSERT_EQ(methods.size(), 50u);
  std::map<BNXCobrinLumoraFactory, int> factories;
  std::map<std::string, int> httpMethods;
  std::set<std::string> classNames;
  std::set<std::string> requestIDs;
  for (const auto& m : methods) {
    SCOPED_TRACE(m.identifier);
    ++factories[m.factory];
    ++httpMethods[m.httpMethod];
    const auto& cls = m.queryClass();
    EXPECT_TRUE(classNames.insert(cls.name()).second);
    EXPECT_EQ(cls.name().rfind("BNXCobrinLumoraQuery_", 0), 0u);
    EXPECT_EQ(cls.parent(), &BNXCobrinLumoraQuery::bnxClass());
    bool takesObject = m.factory == BNXCobrinLumoraFactory::QueryWithObject ||
                       m.factory == BNXCobrinLumoraFactory::QueryWithObjectName;
    bool takesName = m.factory == BNXCobrinLumoraFactory::QueryWithName ||
                     m.factory == BNXCobrinLumoraFactory::QueryWithObjectName;
    EXPECT_EQ(takesObject, m.bodyClass != nullptr);
    std::string method = m.httpMethod;
    // No GET or DELETE takes a body.
    if (method == "GET" || method == "DELETE") {
      EXPECT_FALSE(takesObject);
    }

    auto body = m.bodyClass ? std::static_pointer_cast<BNXObject>(
                                  std::dynamic_pointer_cast<BNXObject>(m.bodyClass().create()))
                            : BNXObject::object();
    auto query = m.make(body, "projects/p1");
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(&query->objectClass(), &cls);
    EXPECT_TRUE(requestIDs.insert(query->requestID()).second);
    EXPECT_EQ(query->pathURITemplate(), m.pathTemplate);
    EXPECT_EQ(query->loggingName(), m.identifier);
    EXPECT_EQ(query->expectedObjectClass(), &m.resultClass());
    if (method == "GET") {
      EXPECT_FALSE(query->httpMethod());
    } else {
      EXPECT_EQ(query->httpMethod(), method);
    }
    EXPECT_EQ(query->bodyObject() != nullptr, takesObject);
    EXPECT_EQ(query->pathParameterNames().has_value(), takesName);
    if (takesName) {
      EXPECT_EQ(*query->pathParameterNames(), std::vector<std::string>{"name"});
      EXPECT_EQ(query->valueForParameter("name"), Value("projects/p1"));
    } else {
      EXPECT_FALSE(query->JSON().isDictionary());
    }
    EXPECT_NE(cls.findField("fields"), nullptr);
    // List queries page: they answer pageToken and their result has an items key.
    bool list = m.resultClass().isSubclassOf(BNXCollectionObject::bnxClass());
    EXPECT_EQ(query->answersPageToken(), list);
    if (takesObject) {
      EXPECT_THROW((void)m.make(nullptr, "x"), BNXAssertionFailure);
    }
  }
  EXPECT_EQ(factories[BNXCobrinLumoraFactory::Query], 6);
  EXPECT_EQ(factories[BNXCobrinLumoraFactory::QueryWithName], 20);
  EXPECT_EQ(factories[BNXCobrinLumoraFactory::QueryWithObject], 3);
  EXPECT_EQ(factories[BNXCobrinLumoraFactory::QueryWithObjectName], 21);
  EXPECT_EQ(httpMethods["GET"], 20);
  EXPECT_EQ(httpMethods["POST"], 16);
  EXPECT_EQ(httpMethods["PATCH"], 8);
  EXPECT_EQ(httpMethods["DELETE"], 6);
}

TEST(LumoraQueries, NilObjectMessage) {
  try {
    (void)BNXCobrinLumoraQuery_ProjectsFilesVersion::queryWithObject(nullptr, "projects/p1/files/f9");
    FAIL();
  } catch (const BNXAssertionFailure& e) {
    std::string text = e.what();
    EXPECT_NE(text.find("Got a nil object"), std::string::npos);
    EXPECT_NE(text.find("BNXCobrinLumoraQuery_ProjectsFilesVersion queryWithObject:name:"), std::string::npos);
    EXPECT_NE(text.find("CobrinLumoraService/CobrinLumora/BNXCobrinLumoraQuery"), std::string::npos);
  }
}

TEST(LumoraService, Presets) {
  auto service = BNXCobrinLumoraService::create();
  EXPECT_EQ(service->rootURLString(), BNXCobrinLumoraService::productionRootURLString());
  EXPECT_EQ(service->rootURLString()->rfind("https://", 0), 0u);
  EXPECT_EQ(service->rootURLString()->back(), '/');
  EXPECT_EQ(service->batchPath(), "batch");
  EXPECT_EQ(service->prettyPrintQueryParameterNames(), (std::vector<std::string>{"prettyPrint", "pp"}));
  EXPECT_FALSE(service->servicePath());
  EXPECT_FALSE(service->APIKey());
}

struct WorkflowCase {
  const char* what;
  std::function<std::shared_ptr<BNXCobrinLumoraQuery>()> make;
  const char* method;
  const char* target;  // path and query as sent
  const char* body;    // nullptr: no body
  const char* response;
  const BNXClass& (*resultClass)();
};

std::vector<WorkflowCase> workflowCases() {
  return {
      {"projects.list",
       [] {
         auto q = BNXCobrinLumoraQuery_ProjectsList::query();
         q->setFilter("owner:me");
         q->setOrderBy("rank");
         q->setPageSize(1000);
         return q;
       },
       "GET", "/v1beta1/projects?filter=owner%3Ame&orderBy=rank&pageSize=1000&prettyPrint=false", nullptr,
       R"({"projects":[{"name":"projects/p1"}]})", &BNXCobrinLumora_ListProjectsResponse::bnxClass},
      {"projects.files.list",
       [] {
         auto q = BNXCobrinLumoraQuery_ProjectsFilesList::queryWithName("projects/p1");
         q->setPageSize(1000);
         return q;
       },
       "GET", "/v1beta1/projects/p1/files?pageSize=1000&prettyPrint=false", nullptr, R"({"files":[]})",
       &BNXCobrinLumora_ListFilesResponse::bnxClass},
      {"projects.create",
       [] {
         auto project = BNXCobrinLumora_Project::object();
         project->setDisplayName("Design");
         return BNXCobrinLumoraQuery_ProjectsCreate::queryWithObject(project);
       },
       "POST", "/v1beta1/projects?prettyPrint=false", R"({"displayName":"Design"})", R"({"name":"projects/p2"})",
       &BNXCobrinLumora_Project::bnxClass},
      {"projects.delete", [] { return BNXCobrinLumoraQuery_ProjectsDelete::queryWithName("projects/p1"); }, "DELETE",
       "/v1beta1/projects/p1?prettyPrint=false", nullptr, "{}", &BNXCobrinLumora_Empty::bnxClass},
      {"projects.files.create",
       [] {
         auto file = BNXCobrinLumora_File::object();
         file->setDisplayName("Artboard");
         return BNXCobrinLumoraQuery_ProjectsFilesCreate::queryWithObject(file, "projects/p1");
       },
       "POST", "/v1beta1/projects/p1/files?prettyPrint=false", R"({"displayName":"Artboard"})",
       R"({"name":"projects/p1/files/f1"})", &BNXCobrinLumora_File::bnxClass},
      {"projects.files.patch",
       [] {
         auto file = BNXCobrinLumora_File::object();
         file->setName("projects/p1/files/f1");
         file->setDescriptionProperty("notes");
         return BNXCobrinLumoraQuery_ProjectsFilesPatch::queryWithObject(file, "projects/p1/files/f1");
       },
       "PATCH", "/v1beta1/projects/p1/files/f1?prettyPrint=false",
       R"({"description":"notes","name":"projects/p1/files/f1"})", R"({"name":"projects/p1/files/f1"})",
       &BNXCobrinLumora_File::bnxClass},
      {"projects.files.delete",
       [] { return BNXCobrinLumoraQuery_ProjectsFilesDelete::queryWithName("projects/p1/files/f1"); }, "DELETE",
       "/v1beta1/projects/p1/files/f1?prettyPrint=false", nullptr, "", nullptr},
      {"projects.files.version",
       [] {
         return BNXCobrinLumoraQuery_ProjectsFilesVersion::queryWithObject(BNXCobrinLumora_VersionFileRequest::object(),
                                                                          "projects/p1/files/f9");
       },
       "POST", "/v1beta1/projects/p1/files/f9:version?prettyPrint=false", "{}", R"({"name":"projects/p1/files/f10"})",
       &BNXCobrinLumora_File::bnxClass},
      {"projects.files.startUpload",
       [] {
         auto start = BNXCobrinLumora_StartUploadFileRequest::object();
         start->setMimeType("image/png");
         return BNXCobrinLumoraQuery_ProjectsFilesStartUpload::queryWithObject(start, "projects/p1");
       },
       "POST", "/v1beta1/projects/p1/files:startUpload?prettyPrint=false", R"({"mimeType":"image/png"})",
       R"({"resourceName":"https://storage.test/u/1"})", &BNXCobrinLumora_FileDataRef::bnxClass},
  };
}

TEST(LumoraService, TheNineWorkflowMethodsOnTheWire) {
  LoopbackServer server;
  auto service = BNXCobrinLumoraService::create();
  service->setRootURLString(server.url("/"));
  service->setAllowInsecureQueries(true);
  service->setRetryEnabled(true);
  service->setShouldFetchNextPages(true);
  for (const auto& c : workflowCases()) {
    SCOPED_TRACE(c.what);
    auto query = c.make();
    std::string path = std::string(c.target).substr(0, std::string(c.target).find('?'));
    server.route(path, Response::text(c.response[0] ? 200 : 204, c.response, "application/json"));
    std::size_t before = server.requestCount();
    int calls = 0;
    std::shared_ptr<BNXObject> object;
    platform::ErrorRef error;
    service->executeQuery(query, [&](const auto&, const auto& o, const auto& e) {
      ++calls;
      object = o;
      error = e;
    });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return calls > 0; }, 60));
    EXPECT_EQ(error, nullptr);
    ASSERT_EQ(server.requestCount(), before + 1);
    const auto request = server.requests().back();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.body, c.body ? c.body : "");
    if (c.resultClass) {
      ASSERT_NE(object, nullptr);
      EXPECT_EQ(&object->objectClass(), &c.resultClass());
    } else {
      EXPECT_EQ(object, nullptr);
    }
  }
}

TEST(LumoraService, FilesListPagesMergeWithPagingOn) {
  LoopbackServer server;
  server.route("/v1beta1/projects/p1/files", [](const RecordedRequest& r) {
    bool second = r.query.find("pageToken=n2") != std::string::npos;
    return Response::text(200,
                          second ? R"({"files":[{"name":"f3"}]})"
                                 : R"({"files":[{"name":"f1"},{"name":"f2"}],"nextPageToken":"n2"})",
                          "application/json");
  });
  auto service = BNXCobrinLumoraService::create();
  service->setRootURLString(server.url("/"));
  service->setAllowInsecureQueries(true);
  service->setShouldFetchNextPages(true);
  std::shared_ptr<BNXCobrinLumora_ListFilesResponse> list;
  bool done = false;
  service->executeQuery(BNXCobrinLumoraQuery_ProjectsFilesList::queryWithName("projects/p1"),
                        [&](const auto&, const auto& object, const auto&) {
                          done = true;
                          list = std::dynamic_pointer_cast<BNXCobrinLumora_ListFilesResponse>(object);
                        });
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return done; }, 60));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->files()->size(), 3u);
  EXPECT_EQ(list->files()->at(2)->name(), "f3");
  EXPECT_EQ(server.requests().back().target, "/v1beta1/projects/p1/files?pageToken=n2&prettyPrint=false");
}

// Every method that takes a resource name, executed without one: the
// factory still makes the query, but nothing goes to the API's root.
TEST(LumoraService, AMethodWithoutItsNameSendsNothing) {
  LoopbackServer server;
  auto service = BNXCobrinLumoraService::create();
  service->setRootURLString(server.url("/"));
  service->setAllowInsecureQueries(true);
  int named = 0;
  for (const auto& m : BNXCobrinLumoraMethods()) {
    const bool takesName = m.factory == BNXCobrinLumoraFactory::QueryWithName ||
                           m.factory == BNXCobrinLumoraFactory::QueryWithObjectName;
    if (!takesName) continue;
    SCOPED_TRACE(m.identifier);
    ++named;
    auto body = m.bodyClass ? std::dynamic_pointer_cast<BNXObject>(m.bodyClass().create()) : nullptr;
    auto query = m.make(body, "");
    ASSERT_NE(query, nullptr);
    int calls = 0;
    platform::ErrorRef error;
    service->executeQuery(query, [&](const auto&, const auto&, const auto& e) {
      ++calls;
      error = e;
    });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return calls > 0; }, 60));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->is(kBNXServiceErrorDomain, BNXServiceErrorPathParameterInvalid)) << error->description();
  }
  EXPECT_GT(named, 0);
  bool done = false;
  service->executeQuery(BNXCobrinLumoraQuery_ProjectsDelete::queryWithName(std::nullopt),
                        [&](const auto&, const auto&, const auto& e) { done = e != nullptr; });
  EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return done; }, 60));
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(LumoraQueries, AuthorizationsShareOnePath) {
  auto post = BNXCobrinLumoraQuery_V1beta1Authorizations::queryWithObject(BNXCobrinLumora_Authorizations::object());
  auto get = BNXCobrinLumoraQuery_V1beta1GetAuthorizations::query();
  EXPECT_EQ(post->pathURITemplate(), get->pathURITemplate());
  EXPECT_EQ(post->httpMethod(), "POST");
  EXPECT_FALSE(get->httpMethod());
  EXPECT_FALSE(get->pathParameterNames());
}

}  // namespace
