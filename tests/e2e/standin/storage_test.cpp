// The storage POST: accepted exactly as the uploader sends it, refused for
// every deviation that matters.
#include "StandinFixture.h"

#include <functional>

namespace standin_test {
namespace {

constexpr const char* kBoundary = "CobrinStageBoundary-0F2C8E5A-4D1B-4E7C-9A3F-5B6D7E8F9A0B";

class StorageTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    project = createProject("P");
    url = ok(api("POST", "v1beta1/" + project + "/files:startUpload", {}, R"({"mimeType":"image/png"})"))["resourceName"];
  }
  [[nodiscard]] std::string form(const std::string& bytes = "PNGDATA") const {
    return storageForm(url, kBoundary, "image/png", "Artboard 1.png", bytes);
  }
  std::string project;
  std::string url;
};

TEST_F(StorageTest, AcceptsTheUploadersFormAndStoresTheBytes) {
  static constexpr char kRaw[] = "\x89PNG\r\n\x1a\n--not-a-boundary\r\n\0tail";
  // The length is passed explicitly because the data contains a zero byte; building from the bare
  // pointer would stop there and lose the tail. Subtracting 1 drops just the terminator the
  // compiler adds.
  const std::string bytes(kRaw, sizeof kRaw - 1);
  const HttpResponse posted = postStorage(form(bytes), kBoundary);
  EXPECT_EQ(posted.status, 201) << posted.body;
  EXPECT_EQ(standin->uploadedContent(url), bytes);
  const Json state = standin->state();
  EXPECT_EQ(state["uploads"][0]["filename"], "Artboard 1.png");
  EXPECT_EQ(state["uploads"][0]["uploaded"], true);
}

TEST_F(StorageTest, RefusesEveryDeviation) {
  const std::string key = queryValue(url, "fileKey");
  const std::string policy = queryValue(url, "policy");
  const std::string signature = queryValue(url, "signature");
  // Joins the text parts in exactly the order given and then appends the tail, so a case can
  // change order, count or ending without touching the rest of the form.
  auto fields = [&](std::vector<std::pair<std::string, std::string>> parts, const std::string& tail) {
    std::string body;
    for (const auto& [name, value] : parts) body += textPart(kBoundary, name, value);
    return body + tail;
  };
  const std::string filePart = std::string("--") + kBoundary +
                               "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\nContent-Type: image/png\r\n\r\nDATA\r\n--" +
                               kBoundary + "--\r\n";
  // The order matters here: the copies below change fields by index, so moving an entry would make
  // them alter a different field than their labels say.
  const std::vector<std::pair<std::string, std::string>> good{
      {"key", key}, {"policy", policy}, {"signature", signature}, {"content-type", "image/png"}, {"success_action_status", "201"}};
  auto swapped = good;
  std::swap(swapped[0], swapped[1]);
  auto wrongStatus = good;
  wrongStatus[4].second = "200";
  auto wrongType = good;
  wrongType[3].second = "image/jpeg";
  auto badSignature = good;
  // The replacement has the length of 64 characters and differs only in content, so the case is
  // about a signature that does not match, not an absent one.
  badSignature[2].second = std::string(64, '0');
  auto unknownKey = good;
  unknownKey[0].second = "u-unknown";

  struct Case {
    const char* label;
    std::string body;
    int status;
  };
  // Each case breaks one thing, so its status can be traced to that. Cutting the last 4 characters
  // of filePart removes the two dashes and the line break that turn the last boundary into a
  // closing one. The expected status is 400 for a malformed or inconsistent form, and 403 when the
  // form is well built but its key or signature is not accepted.
  const std::vector<Case> cases{
      {"field out of order", fields(swapped, filePart), 400},
      {"a field missing", fields({good.begin(), good.end() - 1}, filePart), 400},
      {"bytes after the closing boundary", fields(good, filePart + "x"), 400},
      {"a part after the file", fields(good, filePart.substr(0, filePart.size() - 4) + "\r\n" + textPart(kBoundary, "x", "y") + "--" + kBoundary + "--\r\n"), 400},
      {"no closing boundary", fields(good, filePart.substr(0, filePart.size() - 4)), 400},
      {"file part without content type", fields(good, std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n\r\nDATA\r\n--" + kBoundary + "--\r\n"), 400},
      {"preamble before the first part", "junk\r\n" + fields(good, filePart), 400},
      {"success_action_status not 201", fields(wrongStatus, filePart), 400},
      {"content type other than started", fields(wrongType, filePart), 400},
      {"signature that does not match", fields(badSignature, filePart), 403},
      {"key never issued", fields(unknownKey, filePart), 403},
  };
  for (const auto& c : cases) {
    const HttpResponse response = postStorage(c.body, kBoundary);
    EXPECT_EQ(response.status, c.status) << c.label << ": " << response.body;
  }
  EXPECT_EQ(postStorage(form(), kBoundary, "bad-token").status, 401);
  // The token itself is valid but belongs to another account, which is why this expects 403, while
  // the unknown token above expects 401.
  EXPECT_EQ(postStorage(form(), kBoundary, standin->issueTokens(kReviewer).accessToken).status, 403) << "another user's key";
  // The body is the good form and the token is good, so just the non-multipart content type can
  // cause this refusal.
  EXPECT_EQ(send(HttpRequest{"POST", standin->urls().storageUploadUrl, form(), {"Content-Type: application/octet-stream", "Authorization: Bearer " + token}}).status, 400);
  EXPECT_FALSE(standin->uploadedContent(url)) << "nothing stored by a refused POST";

  // The good form works, and may be sent again (a client whose answer was
  // lost repeats it) until a record names the content.
  EXPECT_EQ(postStorage(form(), kBoundary).status, 201);
  const HttpResponse again = postStorage(form(), kBoundary);
  EXPECT_EQ(again.status, 201) << "a repeated POST of the same form";
  EXPECT_EQ(standin->uploadedContent(url), "PNGDATA");
}

}  // namespace
}  // namespace standin_test
