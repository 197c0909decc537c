// The web host pages, the control state and reset, and the URL file.
#include "StandinFixture.h"

#include <sys/stat.h>

#include <fstream>

namespace standin_test {
namespace {

class PagesTest : public StandinTest {
  void configure(lumora_standin::StandinOptions& options) override { options.plainHttpPages = true; }
};

TEST_F(PagesTest, SignInCollectionAndPermissionsPages) {
  // The angle brackets in the name show later whether the project page escapes it.
  const std::string project = createProject("Launch <App>");
  const std::string collection = createCollection(project, "Screens")["name"];
  createIteration(project, collection);
  for (const auto& host : {standin->urls().webHost, standin->urls().webHostHttp}) {
    // Adds the host to failure messages, as both passes run the same checks.
    SCOPED_TRACE(host);
    HttpResponse page = send(HttpRequest{"GET", host + "/sketch-signin"});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("You are signed in"), std::string::npos);
    // A cancelled or refused sign-in lands on the same page with its error.
    page = send(HttpRequest{"GET", host + "/sketch-signin?error=access_denied"});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("did not complete"), std::string::npos);
    EXPECT_NE(page.body.find("data-error=\"access_denied\""), std::string::npos);
    // The success text must be gone, since both outcomes share one page and one status.
    EXPECT_EQ(page.body.find("You are signed in"), std::string::npos);

    page = send(HttpRequest{"GET", host + "/" + collection});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("Screens"), std::string::npos);
    EXPECT_NE(page.body.find("Iteration"), std::string::npos);

    page = send(HttpRequest{"GET", host + "/" + project + "?open-permissions=true"});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("Launch &lt;App&gt;"), std::string::npos);
    EXPECT_NE(page.body.find("Permissions"), std::string::npos);
    EXPECT_NE(page.body.find(kDesigner), std::string::npos);

    // An unknown project is a 404, not an empty page.
    EXPECT_EQ(send(HttpRequest{"GET", host + "/projects/p999"}).status, 404);
  }
}

TEST_F(PagesTest, StateAndResetThroughTheControlEndpoint) {
  createProject("P");
  const std::string control = standin->urls().controlRoot;
  // Without the control header even reading the state is refused.
  EXPECT_EQ(send(HttpRequest{"GET", control + "state"}).status, 403);
  HttpResponse state = send(HttpRequest{"GET", control + "state", "", {"X-Standin-Control: " + standin->controlToken()}});
  ASSERT_EQ(state.status, 200);
  EXPECT_EQ(Json::parse(state.body)["projects"][0]["displayName"], "P");
  EXPECT_EQ(send(HttpRequest{"POST", control + "reset", "", {"X-Standin-Control: " + standin->controlToken()}}).status, 200);
  EXPECT_TRUE(standin->state()["projects"].empty());
  EXPECT_EQ(api("GET", "v1beta1/projects", {{"filter", "editor==me"}}).status, 200) << "tokens survive a reset";
}

TEST_F(PagesTest, UrlFileIsPrivateAndComplete) {
  const auto file = dir / "urls.json";
  standin->writeUrlsFile(file);
  struct stat info {};
  // Must pass first, because the mode below is meaningful only if stat filled the structure.
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The mask drops the file type bits. Only the owner may read or write, because the file holds
  // the control token.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(file);
  const Json urls = Json::parse(in);
  for (const char* key : {"apiRoot", "storageUploadUrl", "authorizationEndpoint", "authorizationEndpointHttp", "tokenEndpoint",
                          "revocationEndpoint", "userInfoEndpoint", "deviceCodeEndpoint", "webHost", "webHostHttp",
                          "signInSuccessUrl", "signInSuccessUrlHttp", "caFile", "controlToken", "clientId"}) {
    // Printing the key tells which entry is absent.
    EXPECT_TRUE(urls.contains(key)) << key;
  }
  EXPECT_EQ(urls["clientId"], "lumora-demo-client");
  // The entry is a path, so the certificate file must exist for a reader to load it.
  EXPECT_TRUE(std::filesystem::exists(urls["caFile"].get<std::string>()));
  // The closing slash lets a relative path such as v1beta1/projects be appended directly.
  EXPECT_EQ(urls["apiRoot"].get<std::string>().back(), '/');
}

}  // namespace
}  // namespace standin_test
