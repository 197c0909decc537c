#include "StandinFixture.h"

#include <cstdlib>

namespace standin_test {

void StandinTest::SetUp() {
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and templ holds the real
  // directory name afterwards.
  std::string templ = (std::filesystem::temp_directory_path() / "standin-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  dir = templ;
  lumora_standin::StandinOptions options;
  options.certDir = dir / "certs";
  configure(options);
  standin = std::make_unique<lumora_standin::LumoraStandin>(options);
  standin->start();
  token = standin->issueTokens(kDesigner).accessToken;
}

void StandinTest::TearDown() {
  // The pointer is still null when SetUp stopped at the failed directory check, and TearDown runs
  // even then.
  if (standin) standin->stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

HttpResponse StandinTest::api(const std::string& method, const std::string& path, const Params& query,
                              const std::string& body, const std::string& bearer, bool pretty) const {
  Params all = query;
  if (pretty) all.emplace_back("prettyPrint", "false");
  // An empty bearer means the fixture's own token, so a request without any Authorization header
  // has to be built by hand and passed to send.
  HttpRequest request{method, standin->urls().apiRoot + path, body, {"Authorization: Bearer " + (bearer.empty() ? token : bearer)}};
  if (!all.empty()) request.url += "?" + formEncode(all);
  if (!body.empty()) request.headers.push_back("Content-Type: application/json");
  return send(request);
}

// The checks record a failure but do not end the test. Parsing runs without exceptions, so a body
// that is not JSON comes back as a discarded value.
Json StandinTest::ok(const HttpResponse& response) const {
  EXPECT_EQ(response.code, CURLE_OK);
  EXPECT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.header("content-type"), "application/json");
  Json json = Json::parse(response.body, nullptr, false);
  EXPECT_FALSE(json.is_discarded()) << response.body;
  return json;
}

std::string StandinTest::createProject(const std::string& name) {
  return ok(api("POST", "v1beta1/projects", {}, Json{{"displayName", name}}.dump()))["name"];
}

Json StandinTest::createCollection(const std::string& project, const std::string& name) {
  return ok(api("POST", "v1beta1/" + project + "/files", {},
                Json{{"displayName", name}, {"isFolder", true}, {"sourceType", "KARVO"}}.dump()));
}

Json StandinTest::createIteration(const std::string& project, const std::string& collection) {
  return ok(api("POST", "v1beta1/" + project + "/files", {},
                Json{{"displayName", "Iteration"}, {"isFolder", true}, {"parentName", collection},
                     {"sourceType", "SOURCE_TYPE_UNSPECIFIED"}}
                    .dump()));
}

// Two steps: startUpload answers a URL whose query carries the form's key, policy and signature,
// then the bytes are posted to the storage endpoint. The URL is returned even if the post failed,
// with the failure recorded.
std::string StandinTest::upload(const std::string& project, const std::string& bytes) {
  const Json started = ok(api("POST", "v1beta1/" + project + "/files:startUpload", {}, Json{{"mimeType", "image/png"}}.dump()));
  const std::string url = started["resourceName"];
  const std::string boundary = "CobrinStageBoundary-1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
  const HttpResponse posted = postStorage(storageForm(url, boundary, "image/png", "Artboard 1.png", bytes), boundary);
  EXPECT_EQ(posted.status, 201) << posted.body;
  return url;
}

Json StandinTest::createImage(const std::string& project, const std::string& parent, const std::string& contentUrl,
                              long long rank, const std::string& name) {
  return ok(api("POST", "v1beta1/" + project + "/files", {},
                Json{{"displayName", name}, {"isFolder", false}, {"parentName", parent}, {"contentUrl", contentUrl},
                     {"rank", rank}, {"sourceId", "artboard-" + name}, {"metadata", "e30="}}
                    .dump()));
}

std::vector<std::string> StandinTest::names(const Json& list, const char* key) {
  std::vector<std::string> out;
  // A list without the key counts as empty, which lets callers compare against an empty vector.
  for (const auto& item : list.value(key, Json::array())) out.push_back(item["name"]);
  return out;
}

std::string StandinTest::textPart(const std::string& boundary, const std::string& name, const std::string& value) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

std::string StandinTest::storageForm(const std::string& storageUrl, const std::string& boundary, const std::string& mime,
                                     const std::string& fileName, const std::string& bytes) {
  std::string body;
  body += textPart(boundary, "key", queryValue(storageUrl, "fileKey"));
  body += textPart(boundary, "policy", queryValue(storageUrl, "policy"));
  body += textPart(boundary, "signature", queryValue(storageUrl, "signature"));
  body += textPart(boundary, "content-type", mime);
  body += textPart(boundary, "success_action_status", "201");
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
          "\"\r\nContent-Type: " + mime + "\r\n\r\n" + bytes + "\r\n";
  // The two extra dashes mark the end of the multipart body; the parts before it open with the
  // plain boundary line.
  body += "--" + boundary + "--\r\n";
  return body;
}

HttpResponse StandinTest::postStorage(const std::string& body, const std::string& boundary, const std::string& bearer) const {
  return send(HttpRequest{"POST", standin->urls().storageUploadUrl, body,
                          {"Content-Type: multipart/form-data; boundary=" + boundary,
                           "Authorization: Bearer " + (bearer.empty() ? token : bearer)}});
}

}  // namespace standin_test
