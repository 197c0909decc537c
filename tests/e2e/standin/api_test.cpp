// The REST API's contract: access, paging, filters and orders, ranks,
// versions, patches and cascading deletes.
#include "StandinFixture.h"

namespace standin_test {
namespace {

using ApiTest = StandinTest;

// A bad, absent or expired token gives 401, while a valid token without the print parameter gives
// 400.
TEST_F(ApiTest, RefusesMissingOrExpiredTokensAndMissingPrettyPrint) {
  const Params list{{"filter", "editor==me"}};
  EXPECT_EQ(api("GET", "v1beta1/projects", list, "", "not-a-token").status, 401);
  // Built by hand because api would fill an empty bearer with the fixture's token. The filter is
  // already escaped: "editor%3D%3Dme" stands for "editor==me".
  HttpRequest unsigned_{"GET", standin->urls().apiRoot + "v1beta1/projects?prettyPrint=false&filter=editor%3D%3Dme", "", {}};
  const HttpResponse refused = send(unsigned_);
  EXPECT_EQ(refused.status, 401);
  const Json error = Json::parse(refused.body);
  EXPECT_EQ(error["error"]["code"], 401);
  EXPECT_EQ(error["error"]["status"], "UNAUTHENTICATED");
  EXPECT_TRUE(error["error"]["message"].is_string());

  EXPECT_EQ(api("GET", "v1beta1/projects", list, "", "", false).status, 400);
  // The short parameter "pp" is accepted in place of "prettyPrint"; the last argument keeps api
  // from adding the long one.
  EXPECT_EQ(api("GET", "v1beta1/projects", {{"filter", "editor==me"}, {"pp", "false"}}, "", "", false).status, 200);

  // The lifetime has to be set before the token is issued: with zero seconds the new token is
  // already expired at its first use.
  standin->setTokenLifetime(std::chrono::seconds(0));
  const std::string expired = standin->issueTokens(kDesigner).accessToken;
  EXPECT_EQ(api("GET", "v1beta1/projects", list, "", expired).status, 401);
}

// Tells apart a project that exists but belongs to someone else, which answers 403, from one that
// does not exist, which answers 404.
TEST_F(ApiTest, ProjectsListOnlyWhatTheCallerEditsAndOthersAreForbidden) {
  const std::string mine = createProject("Mine");
  const std::string theirs = standin->addProject("Theirs", kReviewer);
  EXPECT_EQ(names(ok(api("GET", "v1beta1/projects", {{"filter", "editor==me"}})), "projects"),
            std::vector<std::string>{mine});
  EXPECT_EQ(api("GET", "v1beta1/" + theirs + "/files", {{"filter", kFolderFilter}}).status, 403);
  EXPECT_EQ(api("DELETE", "v1beta1/" + theirs).status, 403);
  EXPECT_EQ(api("GET", "v1beta1/projects/p404/files", {{"filter", kFolderFilter}}).status, 404);
  const Json state = standin->state();
  EXPECT_EQ(state["projects"][0]["editors"], Json::array({kDesigner}));
}

// Walks a sorted list page by page, then checks that a page token works with neither another order
// nor a made-up value.
TEST_F(ApiTest, PagesCarryTokensUntilTheLastAndTokensBindToTheirQuery) {
  for (const char* name : {"E", "C", "A", "D", "B"}) createProject(name);
  // The cap wins over the requested page size of 1000, so five projects come as pages of 2, 2 and
  // 1.
  standin->setPageCap(2);
  std::vector<std::string> seen;
  std::string pageToken;
  int pages = 0;
  // The bound of 10 ends the loop if the server keeps handing out tokens.
  for (; pages < 10; ++pages) {
    Params query{{"filter", "editor==me"}, {"orderBy", "display_name"}, {"pageSize", "1000"}};
    if (!pageToken.empty()) query.emplace_back("pageToken", pageToken);
    const Json page = ok(api("GET", "v1beta1/projects", query));
    EXPECT_LE(page["projects"].size(), 2u);
    for (const auto& project : page["projects"]) seen.push_back(project["displayName"]);
    if (!page.contains("nextPageToken")) break;
    pageToken = page["nextPageToken"];
  }
  // The loop breaks on the third page before the counter is raised, so three pages leave it at 2.
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "C", "D", "E"}));

  // Zero lifts the cap, so the requested size of 3 now decides the page and two projects remain
  // for a next page.
  standin->setPageCap(0);
  const Json first = ok(api("GET", "v1beta1/projects", {{"filter", "editor==me"}, {"pageSize", "3"}}));
  ASSERT_EQ(first["projects"].size(), 3u);
  const std::string next = first["nextPageToken"];
  // The same token on another order, or a forged one, is refused.
  EXPECT_EQ(api("GET", "v1beta1/projects", {{"filter", "editor==me"}, {"orderBy", "display_name"}, {"pageToken", next}}).status, 400);
  EXPECT_EQ(api("GET", "v1beta1/projects", {{"filter", "editor==me"}, {"pageToken", "3.0000000000000000"}}).status, 400);
  EXPECT_EQ(api("GET", "v1beta1/projects", {{"filter", "editor==me"}, {"pageSize", "-1"}}).status, 400);
}

// One row of the listing table: the query to send, and the files and paging it must give.
struct ListCase {
  const char* label;
  // Used as an index into ListFilesTest::parents, so the two must keep the same order.
  int parent;  // 0 none, 1 collection, 2 first iteration
  // For a row with a parent this is only the front of the filter; the parent's resource name is
  // appended before sending.
  const char* filter;
  // An empty order or page size leaves that parameter out of the query altogether.
  const char* order;
  const char* pageSize;
  std::vector<const char*> expected;  // labels of the files, in order
  bool morePages;
};

// Builds one small tree for the listing tests. Beta holds two iterations and a loose image, the
// first iteration holds two images, and Alpha stays empty. Resource names come from the server, so
// the tests refer to files by label.
class ListFilesTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    project = createProject("P");
    const Json beta = createCollection(project, "Beta");
    const Json alpha = createCollection(project, "Alpha");
    const Json it1 = createIteration(project, beta["name"]);
    // The second iteration is made as a new version of the first, which gives it the higher
    // version number that the version order relies on.
    const Json it2 = ok(api("POST", "v1beta1/" + std::string(it1["name"]) + ":version", {}, "{}"));
    const Json loose = createImage(project, beta["name"], upload(project), 5, "loose");
    // The image with rank 2 is created before the one with rank 1, so a listing in creation order
    // would not pass for rank order.
    const Json img2 = createImage(project, it1["name"], upload(project), 2, "img2");
    const Json img1 = createImage(project, it1["name"], upload(project), 1, "img1");
    labels = {{"beta", beta["name"]}, {"alpha", alpha["name"]}, {"it1", it1["name"]}, {"it2", it2["name"]},
              {"loose", loose["name"]}, {"img1", img1["name"]}, {"img2", img2["name"]}};
    parents = {"", beta["name"], it1["name"]};
  }
  std::string project;
  std::map<std::string, std::string> labels;
  std::vector<std::string> parents;
};

TEST_F(ListFilesTest, EachFilterAndOrder) {
  // The dashboard row expects it2, it1, alpha, beta, the reverse of their creation. Images were
  // added to it1 after it2 existed, and to beta after alpha, so adding a child must not move its
  // folder up.
  const std::vector<ListCase> cases{
      {"children in rank order", 2, "parent_name==", "", "", {"img1", "img2"}, false},
      {"children of a collection", 1, "parent_name==", "", "", {"loose", "it1", "it2"}, false},
      {"latest version first, plain files after", 1, "parent_name==", "version_number desc", "1000", {"it2", "it1", "loose"}, false},
      {"latest iteration alone", 1, "parent_name==", "version_number desc", "1", {"it2"}, true},
      {"folders by display name", 0, kFolderFilter, "display_name", "1000", {"alpha", "beta", "it1", "it2"}, false},
      {"folders for the dashboard, latest change first", 0, kFolderFilter, "dashboard", "1000", {"it2", "it1", "alpha", "beta"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Params query{{"filter", std::string(c.filter) + (c.parent ? parents[c.parent] : "")}};
    if (*c.order) query.emplace_back("orderBy", c.order);
    if (*c.pageSize) query.emplace_back("pageSize", c.pageSize);
    const Json page = ok(api("GET", "v1beta1/" + project + "/files", query));
    std::vector<std::string> expected;
    for (const char* label : c.expected) expected.push_back(labels[label]);
    EXPECT_EQ(names(page), expected);
    // Of these rows just the one with page size 1 leaves something over: the collection has three
    // children, and one is returned.
    EXPECT_EQ(page.contains("nextPageToken"), c.morePages);
  }
}

// Orders are tied to filters: "display_name" is valid for folders but not for the children of a
// parent, and "version_number desc" the other way round. A parent that does not exist is a bad
// filter here, so it gives 400 and not 404.
TEST_F(ListFilesTest, AnyOtherFilterOrOrderIsRefused) {
  const std::vector<Params> refused{
      {{"filter", "editor==me"}},
      {{"filter", "parent_name==projects/p999/files/f1"}},
      {{"filter", "parent_name==" + parents[1]}, {"orderBy", "display_name"}},
      {{"filter", kFolderFilter}, {"orderBy", "version_number desc"}},
      {{"filter", "mime_type==image/png"}},
      {},
  };
  for (const auto& query : refused) {
    // One of the queries is empty, so its first entry must not be read for the message.
    EXPECT_EQ(api("GET", "v1beta1/" + project + "/files", query).status, 400) << (query.empty() ? "" : query[0].second);
  }
  EXPECT_EQ(api("GET", "v1beta1/projects", {{"filter", "editor==you"}}).status, 400);
  EXPECT_EQ(api("GET", "v1beta1/projects", {{"filter", "editor==me"}, {"orderBy", "create_time"}}).status, 400);
}

// Follows the upload sequence from collection to iteration to image, checking the fields the
// server adds, then sends bodies that must be refused.
TEST_F(ApiTest, CreatesRecordsAsTheUploaderExpects) {
  const std::string project = createProject("P");
  const Json collection = createCollection(project, "Screens");
  EXPECT_EQ(collection["sourceType"], "KARVO");
  EXPECT_EQ(collection["isFolder"], true);
  EXPECT_FALSE(collection.contains("parentName"));
  EXPECT_EQ(collection["mimeType"], "application/vnd.quandor-apps.folder");

  const Json iteration = createIteration(project, collection["name"]);
  EXPECT_EQ(iteration["versionNumber"], 1);
  EXPECT_EQ(iteration["isDraft"], true);
  EXPECT_EQ(iteration["parentName"], collection["name"]);
  EXPECT_EQ(iteration["sourceType"], "SOURCE_TYPE_UNSPECIFIED");

  const std::string url = upload(project, "png!");
  const Json image = createImage(project, iteration["name"], url, 4);
  EXPECT_EQ(image["contentUrl"], url);
  // createImage sends neither the type nor the size; the server takes them from the upload. The
  // size is 4 because "png!" has four bytes; the rank of 4 further down is the value passed in.
  EXPECT_EQ(image["mimeType"], "image/png");
  EXPECT_EQ(image["contentSize"], 4);
  EXPECT_EQ(image["metadata"], "e30=");
  EXPECT_EQ(image["rank"], 4);
  EXPECT_EQ(standin->uploadedContent(url), "png!");

  // A content URL that was started but never posted, or never started at all.
  const std::string started = ok(api("POST", "v1beta1/" + project + "/files:startUpload", {}, R"({"mimeType":"image/png"})"))["resourceName"];
  // In order: an upload that was not posted, an unknown URL, metadata that is not base64, an image
  // without a parent, a folder inside an iteration, an unknown key, and a body that is not JSON.
  const std::vector<std::string> badBodies{
      Json{{"displayName", "x"}, {"isFolder", false}, {"parentName", iteration["name"]}, {"contentUrl", started}, {"rank", 1}}.dump(),
      Json{{"displayName", "x"}, {"isFolder", false}, {"parentName", iteration["name"]}, {"contentUrl", url + "x"}, {"rank", 1}}.dump(),
      Json{{"displayName", "x"}, {"isFolder", false}, {"parentName", iteration["name"]}, {"contentUrl", url}, {"rank", 1}, {"metadata", "no base64!"}}.dump(),
      Json{{"displayName", "x"}, {"isFolder", false}, {"contentUrl", url}, {"rank", 1}}.dump(),
      Json{{"displayName", "x"}, {"isFolder", true}, {"parentName", iteration["name"]}}.dump(),
      Json{{"displayName", "x"}, {"isFolder", true}, {"descriptionProperty", "typo"}}.dump(),
      "not json",
  };
  for (const auto& body : badBodies) EXPECT_EQ(api("POST", "v1beta1/" + project + "/files", {}, body).status, 400) << body;
  // Starting an upload without a mimeType is refused.
  EXPECT_EQ(api("POST", "v1beta1/" + project + "/files:startUpload", {}, "{}").status, 400);
  const std::string url2 = ok(api("POST", "v1beta1/" + project + "/files:startUpload", {}, R"({"mimeType":"image/png"})"))["resourceName"];
  // The upload helper depends on this shape: it reads the key, policy and signature out of the
  // query to fill the storage form.
  EXPECT_EQ(url2.rfind(standin->urls().storageUploadUrl + "?fileKey=", 0), 0u);
  EXPECT_FALSE(queryValue(url2, "policy").empty());
  EXPECT_FALSE(queryValue(url2, "signature").empty());
}

// A rank of -1 asks the server to choose. The highest sibling counts, not the last one added:
// after 1, 7 and 3 the next rank is 8, then 9.
TEST_F(ApiTest, RankMinusOneTakesTheHighestSiblingRankPlusOne) {
  const std::string project = createProject("P");
  const std::string collection = createCollection(project, "C")["name"];
  const std::string iteration = createIteration(project, collection)["name"];
  // A second version of the same iteration serves as the other folder, so ranks are shown to be
  // counted per iteration and not per collection.
  const std::string other = ok(api("POST", "v1beta1/" + iteration + ":version", {}, "{}"))["name"];
  EXPECT_EQ(createImage(project, other, upload(project), -1)["rank"], 1) << "no siblings";
  createImage(project, iteration, upload(project), 1);
  createImage(project, iteration, upload(project), 7);
  createImage(project, iteration, upload(project), 3);
  EXPECT_EQ(createImage(project, iteration, upload(project), -1)["rank"], 8);
  EXPECT_EQ(createImage(project, iteration, upload(project), -1)["rank"], 9);
  // This folder holds one image with rank 1, so the answer is 2 although the neighbouring
  // iteration has reached 9.
  EXPECT_EQ(createImage(project, other, upload(project), -1)["rank"], 2) << "siblings of another folder do not count";
}

// The new version takes over the parent, display name and source type, but starts as a draft
// without the old description or images.
TEST_F(ApiTest, VersionMakesAnEmptyLinkedDraftWithTheNextNumber) {
  const std::string project = createProject("P");
  const std::string collection = createCollection(project, "C")["name"];
  Json first = createIteration(project, collection);
  // The first version gets an image, a description and a cleared draft flag, so that a server
  // copying any of them into the next version would be caught below.
  createImage(project, first["name"], upload(project), 1);
  ok(api("PATCH", "v1beta1/" + std::string(first["name"]), {},
         Json{{"name", first["name"]}, {"description", "v1"}, {"isDraft", false}}.dump()));

  const Json second = ok(api("POST", "v1beta1/" + std::string(first["name"]) + ":version", {}, "{}"));
  EXPECT_NE(second["name"], first["name"]);
  EXPECT_EQ(second["parentName"], collection);
  EXPECT_EQ(second["displayName"], "Iteration");
  EXPECT_EQ(second["sourceType"], "SOURCE_TYPE_UNSPECIFIED");
  EXPECT_EQ(second["versionNumber"], 2);
  EXPECT_EQ(second["isDraft"], true);
  EXPECT_EQ(second["previousVersion"], first["name"]);
  EXPECT_FALSE(second.contains("description"));
  EXPECT_TRUE(ok(api("GET", "v1beta1/" + project + "/files", {{"filter", "parent_name==" + std::string(second["name"])}}))["files"].empty());
  // Read again because making the second version changed the first on the server; the local copy
  // does not have the forward link yet.
  first = ok(api("GET", "v1beta1/" + std::string(first["name"])));
  EXPECT_EQ(first["nextVersion"], second["name"]);

  const Json versions = standin->state()["versions"];
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0]["description"], "v1");
  EXPECT_EQ(versions[1]["previousVersion"], first["name"]);
  // The first iteration already has a successor, and a second one would fork the chain, so the
  // request is refused.
  EXPECT_EQ(api("POST", "v1beta1/" + std::string(first["name"]) + ":version", {}, "{}").status, 400) << "not the latest";
  EXPECT_EQ(api("POST", "v1beta1/" + collection + ":version", {}, "{}").status, 400) << "not an iteration";
}

// A patch changes the keys it names and keeps the rest. Read-only keys are ignored, so a client
// may send back a whole record, while unknown keys and bad values give 400.
TEST_F(ApiTest, PatchMergesWritableKeysAndIgnoresReadOnlyOnes) {
  const std::string project = createProject("P");
  const std::string collection = createCollection(project, "C")["name"];
  const std::string iteration = createIteration(project, collection)["name"];
  const std::string target = ok(api("POST", "v1beta1/" + iteration + ":version", {}, "{}"))["name"];
  const Json image = createImage(project, iteration, upload(project), 3);

  // Publish: only name, description and draft flag in the body.
  const Json published = ok(api("PATCH", "v1beta1/" + iteration, {},
                                Json{{"name", iteration}, {"description", "Release"}, {"isDraft", false}}.dump()));
  EXPECT_EQ(published["description"], "Release");
  EXPECT_EQ(published["isDraft"], false);
  EXPECT_EQ(published["versionNumber"], 1);

  // Move and replace: a whole copy, read-only keys changed on the way.
  Json copy = image;
  copy["parentName"] = target;
  copy["versionNumber"] = 99;
  // The path of the request decides which file is patched; this name in the body must have no
  // effect.
  copy["name"] = "projects/p1/files/f999";
  copy["contentSize"] = 12345;
  const Json moved = ok(api("PATCH", "v1beta1/" + std::string(image["name"]), {}, copy.dump()));
  EXPECT_EQ(moved["parentName"], target);
  EXPECT_EQ(moved["name"], image["name"]);
  // An image has no version number, and the 99 sent along must not give it one.
  EXPECT_FALSE(moved.contains("versionNumber"));
  EXPECT_EQ(moved["rank"], 3);
  EXPECT_EQ(moved["sourceId"], image["sourceId"]);

  const std::string newContent = upload(project, "new bytes");
  copy = moved;
  copy["contentUrl"] = newContent;
  copy["displayName"] = "Renamed";
  const Json replaced = ok(api("PATCH", "v1beta1/" + std::string(image["name"]), {}, copy.dump()));
  EXPECT_EQ(replaced["contentUrl"], newContent);
  EXPECT_EQ(replaced["displayName"], "Renamed");
  // "new bytes" is nine bytes long: the size follows the new upload, whatever size the copied
  // record carried.
  EXPECT_EQ(replaced["contentSize"], 9);

  // In order: content that was not uploaded, a parent that does not exist, a draft flag that is
  // not a boolean, and an unknown key.
  const std::vector<Json> refused{
      Json{{"contentUrl", "https://127.0.0.1:1/upload?fileKey=never"}},
      Json{{"parentName", "projects/p1/files/f999"}},
      Json{{"isDraft", "no"}},
      Json{{"colour", "red"}},
  };
  for (const auto& body : refused) EXPECT_EQ(api("PATCH", "v1beta1/" + std::string(image["name"]), {}, body.dump()).status, 400) << body;
  EXPECT_EQ(api("PATCH", "v1beta1/" + project + "/files/f999", {}, "{}").status, 404);
}

// Deletes from the bottom up, first one version, then a collection, then the project, and checks
// after each step what is left.
TEST_F(ApiTest, DeletesCascadeToChildrenAndProjectFiles) {
  const std::string project = createProject("P");
  const std::string keep = createCollection(project, "Keep")["name"];
  const std::string gone = createCollection(project, "Gone")["name"];
  const std::string iteration = createIteration(project, gone)["name"];
  const std::string next = ok(api("POST", "v1beta1/" + iteration + ":version", {}, "{}"))["name"];
  createImage(project, iteration, upload(project), 1);
  // This image lies in the version deleted first, so its absence from the final list shows that
  // deleting an iteration takes its images too.
  createImage(project, next, upload(project), 1);
  const std::string kept = createImage(project, keep, upload(project), 1)["name"];

  // Deleting a version leaves no link to it behind.
  ok(api("DELETE", "v1beta1/" + next));
  EXPECT_FALSE(ok(api("GET", "v1beta1/" + iteration)).contains("nextVersion"));

  ok(api("DELETE", "v1beta1/" + gone));
  Json state = standin->state();
  std::vector<std::string> left;
  for (const auto& file : state["files"]) left.push_back(file["name"]);
  // The collection Keep and its image survive, which shows that the cascade stays inside the
  // deleted folder.
  EXPECT_EQ(left, (std::vector<std::string>{keep, kept}));
  EXPECT_EQ(api("GET", "v1beta1/" + iteration).status, 404);

  ok(api("DELETE", "v1beta1/" + project));
  state = standin->state();
  EXPECT_TRUE(state["files"].empty());
  EXPECT_TRUE(state["projects"].empty());
  // A second delete finds nothing and answers 404, so deleting is not silently repeatable.
  EXPECT_EQ(api("DELETE", "v1beta1/" + project).status, 404);
}

}  // namespace
}  // namespace standin_test
