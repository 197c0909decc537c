// Every fault knob, in-process and through the control endpoint.
#include "StandinFixture.h"

#include <chrono>
#include <memory>

namespace standin_test {
namespace {

using lumora_standin::Endpoint;
using lumora_standin::Fault;
using FaultTest = StandinTest;

const Params kList{{"filter", "editor==me"}};

TEST_F(FaultTest, UnauthorizedOnceThenServedNormally) {
  // The fault is spent by the first matching GET, so the second identical call, with the same
  // token, is served.
  standin->addFault(Fault::unauthorizedOnce(Endpoint::Api, "GET", "/v1beta1/projects"));
  const HttpResponse first = api("GET", "v1beta1/projects", kList);
  EXPECT_EQ(first.status, 401);
  EXPECT_EQ(first.header("www-authenticate"), "Bearer error=\"invalid_token\"");
  EXPECT_EQ(api("GET", "v1beta1/projects", kList).status, 200);
}

TEST_F(FaultTest, UnavailableWithRetryAfterRefusesBeforeAnyChange) {
  // One 2 comes back as the Retry-After header, the other is the number of refusals: two POSTs get
  // 503 and the third, from createProject, goes through.
  standin->addFault(Fault::unavailable(Endpoint::Api, "POST", "/v1beta1/projects", 2, 2));
  for (int i = 0; i < 2; ++i) {
    const HttpResponse refused = api("POST", "v1beta1/projects", {}, R"({"displayName":"P"})");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("retry-after"), "2");
    EXPECT_EQ(Json::parse(refused.body)["error"]["status"], "UNAVAILABLE");
  }
  // Both refusals came before the request was acted on, so a client may repeat the create without
  // making a duplicate.
  EXPECT_TRUE(standin->state()["projects"].empty());
  createProject("P");
  EXPECT_EQ(standin->state()["projects"].size(), 1u);
}

TEST_F(FaultTest, StatusForTheNthStoragePostLeavesItsKeyUnused) {
  const std::string project = createProject("P");
  // Posts are counted one by one: upload() below makes the first, the 403 is the second and the
  // 201 is the third.
  standin->addFault(Fault::storageStatusForPost(2, 403));
  upload(project);
  // The upload is started by hand, because upload() would also post to the storage URL and this
  // test needs to post twice to the same one.
  const std::string url = ok(api("POST", "v1beta1/" + project + "/files:startUpload", {}, R"({"mimeType":"image/png"})"))["resourceName"];
  const std::string boundary = "B-1";
  const std::string body = storageForm(url, boundary, "image/png", "a.png", "bytes");
  EXPECT_EQ(postStorage(body, boundary).status, 403);
  // The identical body succeeds now, which shows that the refused post did not use up the URL's
  // key.
  EXPECT_EQ(postStorage(body, boundary).status, 201);
  // The refused post is counted too: one from upload(), one 403 and one 201.
  EXPECT_EQ(standin->state()["counters"]["storagePosts"], 3);
}

TEST_F(FaultTest, DroppedBodyEndsTheConnectionAfterTheChangeIsMade) {
  standin->addFault(Fault::dropBody(Endpoint::Api, "POST", "/v1beta1/projects"));
  const HttpResponse dropped = api("POST", "v1beta1/projects", {}, R"({"displayName":"Half"})");
  // libcurl reports this code when the connection ends before the announced length has arrived.
  EXPECT_EQ(dropped.code, CURLE_PARTIAL_FILE);
  // The project exists although its answer was cut, so a client that blindly repeats the create
  // would make a second one.
  EXPECT_EQ(standin->state()["projects"].size(), 1u);
  EXPECT_EQ(api("GET", "v1beta1/projects", kList).code, CURLE_OK);
}

TEST_F(FaultTest, SlowBodyArrivesWholeButLate) {
  createProject("Slow");
  standin->addFault(Fault::slowBody(Endpoint::Api, "GET", "/v1beta1/projects", std::chrono::milliseconds(40)));
  // The clock starts after the project is made and the fault is armed, so only the slowed request
  // is measured. The bound of 280 ms is seven delays of 40 ms.
  const auto start = std::chrono::steady_clock::now();
  const Json list = ok(api("GET", "v1beta1/projects", kList));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(280));
  EXPECT_EQ(list["projects"][0]["displayName"], "Slow");
}

// libcurl takes any result other than the full byte count as a write error, so the sink has to
// claim everything.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }
int countCopies(void* copies, char*, char*, int, int) {
  ++*static_cast<int*>(copies);
  return CURL_PREREQFUNC_OK;
}

// A list, then a project create, on one easy handle and so on one kept
// connection: how many copies of the create curl sent (its pre-request
// callback runs once per copy) and how the create ended.
struct ReusedConnectionRun {
  CURLcode listed = CURLE_OK;
  CURLcode created = CURLE_OK;
  int copiesOfCreate = 0;
};

TEST_F(FaultTest, CloseAfterReadActsThenClosesAReusedConnectionBeforeAnyAnswer) {
  // Armed before the fresh-connection create on purpose: that request must pass without using up
  // the fault.
  standin->addFault(Fault::closeAfterRead(Endpoint::Api, "POST", "/v1beta1/projects"));
  // A request on a fresh connection does not match.
  createProject("On a fresh connection");
  EXPECT_EQ(standin->state()["counters"]["faultsApplied"], 0);

  ReusedConnectionRun run;
  // One handle serves both transfers, since libcurl keeps the open connection with the handle and
  // reuses it for the next request to the same host.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  CURL* h = curl.get();
  // libcurl keeps only a pointer to this list, so it is freed after the second transfer and not
  // earlier.
  curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_CAINFO, standin->urls().caFile.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 8000L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  // The URL is built by hand here, so the filter is already percent-encoded: %3D%3D stands for
  // "==".
  const std::string list = standin->urls().apiRoot + "v1beta1/projects?filter=editor%3D%3Dme&prettyPrint=false";
  curl_easy_setopt(h, CURLOPT_URL, list.c_str());
  run.listed = curl_easy_perform(h);
  const std::string create = standin->urls().apiRoot + "v1beta1/projects?prettyPrint=false";
  const std::string body = R"({"displayName":"Closed after reading"})";
  curl_easy_setopt(h, CURLOPT_URL, create.c_str());
  // Setting the fields turns the handle from GET to POST. libcurl does not copy the body, so the
  // string must outlive the transfer.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  // Installed only after the list has run, so that the list is not counted as a copy of the
  // create.
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, countCopies);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &run.copiesOfCreate);
  run.created = curl_easy_perform(h);
  curl_slist_free_all(headers);

  EXPECT_EQ(run.listed, CURLE_OK);
  // The stand-in acted on the copy it read and closed without a word, so
  // curl sent it again on a fresh connection, which the fault leaves alone.
  EXPECT_EQ(run.copiesOfCreate, 2);
  EXPECT_EQ(run.created, CURLE_OK);
  // Two copies were sent but the fault acted on one, because the second went over a fresh
  // connection.
  EXPECT_EQ(standin->state()["counters"]["faultsApplied"], 1);
  const Json state = standin->state();
  std::size_t closed = 0;
  // Each comparison adds 0 or 1, so the project made at the start, which has another name, does
  // not count.
  for (const auto& project : state["projects"]) closed += project["displayName"] == "Closed after reading";
  EXPECT_EQ(closed, 2u) << "both copies were acted on";
}

TEST_F(FaultTest, TrickleSendsTheWholeAnswerPieceByPiece) {
  createProject("Trickled");
  // The reference answer is fetched before the fault is armed. Both answers are parsed and dumped
  // again, so the comparison does not depend on white space.
  const std::string whole = ok(api("GET", "v1beta1/projects", kList)).dump();
  standin->addFault(Fault::trickle(Endpoint::Api, "GET", "/v1beta1/projects", std::chrono::milliseconds(5), 16));
  const auto start = std::chrono::steady_clock::now();
  const Json list = ok(api("GET", "v1beta1/projects", kList));
  // Rounds up to whole pieces of 16 bytes: 100 bytes give (100 + 15) / 16 = 7.
  const auto pieces = static_cast<long>((whole.size() + 15) / 16);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5) * pieces);
  EXPECT_EQ(list.dump(), whole);
}

TEST_F(FaultTest, PadAddsAMemberOfTheGivenSizeToTheAnswer) {
  createProject("Padded");
  // 3 << 20 is 3,145,728 bytes, so the answer is far larger than a usual list.
  const std::size_t pad = 3u << 20;
  standin->addFault(Fault::pad(Endpoint::Api, "GET", "/v1beta1/projects", pad));
  const Json list = ok(api("GET", "v1beta1/projects", kList));
  EXPECT_EQ(list["projects"][0]["displayName"], "Padded");
  EXPECT_EQ(list["standinPadding"].get<std::string>().size(), pad);
}

TEST_F(FaultTest, ControlEndpointTakesFaultsAndKnobsAsJsonWithItsSecret) {
  const std::string control = standin->urls().controlRoot;
  auto post = [&](const std::string& path, const std::string& body, const std::string& secret) {
    return send(HttpRequest{"POST", control + path, body, {"X-Standin-Control: " + secret, "Content-Type: application/json"}});
  };
  const std::string fault = R"({"kind":"status","endpoint":"api","method":"GET","path":"/v1beta1/projects","status":503,"retryAfter":1})";
  EXPECT_EQ(post("faults", fault, "wrong").status, 403);
  EXPECT_EQ(post("faults", fault, standin->controlToken()).status, 200);
  EXPECT_EQ(post("faults", R"({"kind":"explode"})", standin->controlToken()).status, 400);
  EXPECT_EQ(post("faults", R"({"kind":"trickle","pieceBytes":0})", standin->controlToken()).status, 400);
  // None of these matches the list GET or the project POSTs below: they differ in endpoint or
  // method. Only the status fault accepted above can therefore cause the 503.
  for (const char* knob : {R"({"kind":"close-after-read","endpoint":"api","method":"DELETE"})",
                           R"({"kind":"trickle","endpoint":"storage","delayMs":500,"pieceBytes":1})",
                           R"({"kind":"pad","endpoint":"api","method":"PATCH","padBytes":1048576})"}) {
    EXPECT_EQ(post("faults", knob, standin->controlToken()).status, 200) << knob;
  }
  const HttpResponse refused = api("GET", "v1beta1/projects", kList);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.header("retry-after"), "1");

  EXPECT_EQ(post("knobs", R"({"pageCap":1,"signInMode":"refuse"})", standin->controlToken()).status, 200);
  // The refused value leaves the cap of 1 in place, so the list below shows one of the two
  // projects.
  EXPECT_EQ(post("knobs", R"({"pageCap":-1})", standin->controlToken()).status, 400);
  createProject("A");
  createProject("B");
  EXPECT_EQ(ok(api("GET", "v1beta1/projects", kList))["projects"].size(), 1u);
}

}  // namespace
}  // namespace standin_test
