// The storage-style POST: a multipart/form-data body written by the MIME
// document goes through a fetcher of a service to a loopback https server,
// carrying the service's User-Agent and signed by the service's authorizer.

#include <gtest/gtest.h>

#include "loopback_fixtures.h"
#include "service_fixtures.h"
#include "session_fetcher/PKFMIMEDocument.h"

namespace {

using namespace service_test;

// The view carries its own length, so zero bytes inside the text are copied too. This matters for
// the image body below, which contains some.
platform::BytesRef bytes(std::string_view text) { return std::make_shared<const platform::Bytes>(text.begin(), text.end()); }

TEST(FetcherServicePost, MultipartFormDataThroughAServiceFetcher) {
  auto server = fetcher_test::tlsServer();
  server->route("/upload", Response::text(201, "{\"stored\":true}", "application/json"));

  auto service = loopbackService();
  // One request is sent here, so the raised connection limit that loopbackService() sets through
  // this same setter is not needed.
  service->setConfigurationBlock(fetcher_test::trustLoopbackCA);
  service->setUserAgent("LumoraUploader/1.0 Linux/6");
  auto authorizer = fetcher_test::makeAuthorizer();
  service->setAuthorizer(authorizer);

  std::string png(3000, '\0');
  // Since 7 and 256 share no factor, narrowing i * 7 to a char walks through all 256 byte values,
  // zero, CR and LF included, so the body is truly binary.
  for (std::size_t i = 0; i < png.size(); ++i) png[i] = static_cast<char>(i * 7);
  png.replace(100, 4, "\r\n--");  // bytes that look like a separator
  auto document = PKFMIMEDocument::MIMEDocument();
  document->addPartWithHeaders(PKFMIMEHeaders{{"Content-Disposition", "form-data; name=\"key\""}}, bytes("files/a.png"));
  document->addPartWithHeaders(
      PKFMIMEHeaders{{"Content-Disposition", "form-data; name=\"file\"; filename=\"a.png\""}, {"Content-Type", "image/png"}},
      bytes(png));
  PKFDispatchData body;
  std::uint64_t length = 0;
  std::string boundary;
  // The boundary is an output. The Content-Type header and the parsing at the end must both use
  // this value, and the length is later compared with the bytes received.
  document->generateDispatchData(&body, &length, &boundary);

  auto request = platform::URLRequest::create(platform::URL::parse(server->url("/upload")));
  request->setHTTPMethod("POST");
  request->setValue("multipart/form-data; boundary=" + boundary, "Content-Type");
  auto fetcher = service->fetcherWithRequest(request);
  fetcher->setBodyData(body.contiguousBytes());
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  ASSERT_TRUE(completion.waitForCall());
  // The streamed message is evaluated when the assertion fails, so the error is dereferenced only
  // if there is one.
  ASSERT_FALSE(completion.error) << completion.error->description();
  EXPECT_EQ(std::string(completion.data->begin(), completion.data->end()), "{\"stored\":true}");

  ASSERT_EQ(server->requestCount(), 1u);
  const auto received = server->requests().front();
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.header("User-Agent"), "LumoraUploader/1.0 Linux/6");
  EXPECT_EQ(received.header("Authorization"), authorizer->token);
  EXPECT_EQ(received.header("Content-Type"), "multipart/form-data; boundary=" + boundary);
  EXPECT_EQ(received.body.size(), length);
  // Parses what the server received instead of what was sent, so any change on the way shows up
  // here.
  auto parts = PKFMIMEDocument::MIMEPartsWithBoundary(
      boundary, PKFDispatchData(std::make_shared<const platform::Bytes>(received.body.begin(), received.body.end())));
  ASSERT_TRUE(parts);
  // The separator-like bytes at offset 100 lack the boundary after the dashes. A parser that cut
  // there would break the count or the body comparison.
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0]->headers()->at("Content-Disposition"), "form-data; name=\"key\"");
  EXPECT_EQ((*parts)[1]->headers()->at("Content-Type"), "image/png");
  const auto file = (*parts)[1]->body();
  EXPECT_EQ(std::string(file->begin(), file->end()), png);
}

}  // namespace
