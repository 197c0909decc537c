// Every fault knob, in-process and through the control endpoint.
#include "StandinFixture.h"

#include <chrono>

namespace standin_test {
namespace {

using lumora_standin::Endpoint;
using lumora_standin::Fault;
using FaultTest = StandinTest;

const Params kList{{"filter", "editor==me"}};

TEST_F(FaultTest, UnauthorizedOnceThenServedNormally) {
  standin->addFault(Fault::unauthorizedOnce(Endpoint::Api, "GET", "/v1beta1/projects"));
  const HttpResponse first = api("GET", "v1beta1/projects", kList);
  EXPECT_EQ(first.status, 401);
  EXPECT_EQ(first.header("www-authenticate"), "Bearer error=\"invalid_token\"");
  EXPECT_EQ(api("GET", "v1beta1/projects", kList).status, 200);
}

TEST_F(FaultTest, UnavailableWithRetryAfterRefusesBeforeAnyChange) {
  standin->addFault(Fault::unavailable(Endpoint::Api, "POST", "/v1beta1/projects", 2, 2));
  for (int i = 0; i < 2; ++i) {
    const HttpResponse refused = api("POST", "v1beta1/projects", {}, R"({"displayName":"P"})");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("retry-after"), "2");
    EXPECT_EQ(Json::parse(refused.body)["error"]["status"], "UNAVAILABLE");
  }
  // Both refusals must leave nothing behind. The create below is the third POST, so it passes, and
  // exactly one project exists afterwards.
  EXPECT_TRUE(standin->state()["projects"].empty());
  createProject("P");
  EXPECT_EQ(standin->state()["projects"].size(), 1u);
}

TEST_F(FaultTest, StatusForTheNthStoragePostLeavesItsKeyUnused) {
  const std::string project = createProject("P");
  standin->addFault(Fault::storageStatusForPost(2, 403));
  upload(project);
  const std::string url = ok(api("POST", "v1beta1/" + project + "/files:startUpload", {}, R"({"mimeType":"image/png"})"))["resourceName"];
  const std::string boundary = "B-1";
  const std::string body = storageForm(url, boundary, "image/png", "a.png", "bytes");
  EXPECT_EQ(postStorage(body, boundary).status, 403);
  // The same form, with the same key, is accepted now, so the refusal cannot have spent the key.
  EXPECT_EQ(postStorage(body, boundary).status, 201);
  // Refused posts count as well: upload makes the first, the 403 is the second and the retry the
  // third.
  EXPECT_EQ(standin->state()["counters"]["storagePosts"], 3);
}

TEST_F(FaultTest, DroppedBodyEndsTheConnectionAfterTheChangeIsMade) {
  standin->addFault(Fault::dropBody(Endpoint::Api, "POST", "/v1beta1/projects"));
  const HttpResponse dropped = api("POST", "v1beta1/projects", {}, R"({"displayName":"Half"})");
  // libcurl reports this code when fewer bytes arrive than the headers announced.
  EXPECT_EQ(dropped.code, CURLE_PARTIAL_FILE);
  // The project exists although the client saw a failure, so a failed transfer does not prove that
  // nothing changed.
  EXPECT_EQ(standin->state()["projects"].size(), 1u);
  EXPECT_EQ(api("GET", "v1beta1/projects", kList).code, CURLE_OK);
}

TEST_F(FaultTest, SlowBodyArrivesWholeButLate) {
  createProject("Slow");
  standin->addFault(Fault::slowBody(Endpoint::Api, "GET", "/v1beta1/projects", std::chrono::milliseconds(40)));
  const auto start = std::chrono::steady_clock::now();
  const Json list = ok(api("GET", "v1beta1/projects", kList));
  // The floor is seven delays of 40 ms. Only a minimum is checked, so a slow machine cannot fail
  // the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(280));
  EXPECT_EQ(list["projects"][0]["displayName"], "Slow");
}

TEST_F(FaultTest, ControlEndpointTakesFaultsAndKnobsAsJsonWithItsSecret) {
  const std::string control = standin->urls().controlRoot;
  auto post = [&](const std::string& path, const std::string& body, const std::string& secret) {
    return send(HttpRequest{"POST", control + path, body, {"X-Standin-Control: " + secret, "Content-Type: application/json"}});
  };
  const std::string fault = R"({"kind":"status","endpoint":"api","method":"GET","path":"/v1beta1/projects","status":503,"retryAfter":1})";
  // The wrong secret must not register the fault either, or a second copy would still be waiting
  // for the list at the end of this test.
  EXPECT_EQ(post("faults", fault, "wrong").status, 403);
  EXPECT_EQ(post("faults", fault, standin->controlToken()).status, 200);
  EXPECT_EQ(post("faults", R"({"kind":"explode"})", standin->controlToken()).status, 400);
  const HttpResponse refused = api("GET", "v1beta1/projects", kList);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.header("retry-after"), "1");

  EXPECT_EQ(post("knobs", R"({"pageCap":1,"signInMode":"refuse"})", standin->controlToken()).status, 200);
  // A rejected value leaves the earlier cap of 1 in force, which is why the list below shows one
  // of the two projects.
  EXPECT_EQ(post("knobs", R"({"pageCap":-1})", standin->controlToken()).status, 400);
  createProject("A");
  createProject("B");
  EXPECT_EQ(ok(api("GET", "v1beta1/projects", kList))["projects"].size(), 1u);
}

}  // namespace
}  // namespace standin_test
