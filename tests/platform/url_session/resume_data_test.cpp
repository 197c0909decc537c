// The resume data of a download: what a cancelled download writes must give
// back the whole resume point, the original request's headers included (a
// resumed download without its Authorization header fails).

#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/files.h"
#include "resume_data.h"

namespace {

using namespace platform;
using namespace platform::url_session_detail;

TEST(ResumeDataTest, WhatIsWrittenReadsBackWhole) {
  // The file really exists and holds 2048 bytes, twice the offset written below, so the record
  // describes a believable partial download.
  const std::string partialFile = downloadFilePrefix() + "resume-data-test";
  std::ofstream(partialFile, std::ios::binary) << std::string(2048, 'x');
  struct Case {
    const char* name;
    HTTPHeaderFields headers;
  };
  const std::vector<Case> cases = {
      {"no headers", {}},
      {"headers", {{"Authorization", "Bearer abc"}, {"Accept", "*/*"}}},
      {"values with blanks, tabs and colons", {{"X-Note", "a: b,\tc"}, {"User-Agent", "pk/1.0 (linux)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The validator keeps its quotation marks, as an ETag has them, and must come back with them.
    const ResumeInfo written{"https://example.com/big.bin", c.headers, partialFile, 1024, "\"etag-1\""};
    const auto read = decodeResumeData(encodeResumeData(written));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->url, written.url);
    EXPECT_EQ(read->filePath, written.filePath);
    EXPECT_EQ(read->offset, written.offset);
    EXPECT_EQ(read->validator, written.validator);
    EXPECT_EQ(read->headers, written.headers);
  }
  EXPECT_TRUE(files::removeItem(partialFile).ok());
}

TEST(ResumeDataTest, LinesItNeverWritesAreRefused) {
  const std::string partialFile = downloadFilePrefix() + "resume-data-test-refused";
  std::ofstream(partialFile, std::ios::binary) << std::string(2048, 'x');
  // Written by hand to fix the format: a version line, then one line per field, with a tab between
  // name and value.
  const std::string head = "PKURLSessionResumeData/1\nfile\t" + partialFile + "\noffset\t10\nvalidator\tv\n";
  const std::string good = head + "url\thttps://example.com/a\nheader\tAccept\t*/*";
  // The well-formed text must pass first; otherwise the refusals below could come from the head or
  // a missing file instead of the tails.
  ASSERT_TRUE(decodeResumeData(Bytes(good.begin(), good.end())).has_value());
  // The tails are a carriage return after the URL, a tab inside it, and a header value whose line
  // break would smuggle in a line of its own, "Evil: 1".
  for (const std::string tail : {"url\thttps://example.com/a\r", "url\thttps://example.com/a\tb",
                                 "url\thttps://example.com/a\nheader\tAuthorization\tBearer x\r\nEvil: 1"}) {
    SCOPED_TRACE(tail);
    const std::string text = head + tail;
    EXPECT_FALSE(decodeResumeData(Bytes(text.begin(), text.end())).has_value());
  }
  EXPECT_TRUE(files::removeItem(partialFile).ok());
}

}  // namespace
