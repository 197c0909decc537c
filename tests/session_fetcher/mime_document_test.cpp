// Multipart documents: golden bytes, boundary choice, round trips, header
// refusal, region search and the gather stream.

#include <gtest/gtest.h>

#include <string>

#include "platform/log.h"
#include "session_fetcher/PKFGatherInputStream.h"
#include "session_fetcher/PKFMIMEDocument.h"

namespace {

// Copies the text into a shared, immutable block, the form in which part bodies and data regions
// are passed here.
platform::BytesRef bytes(std::string_view text) { return std::make_shared<const platform::Bytes>(text.begin(), text.end()); }

std::string text(const platform::Bytes& b) { return std::string(b.begin(), b.end()); }

// Flattens the generated document into one string. The boundary and length outputs may be null
// when a test does not need them.
std::string written(PKFMIMEDocument& doc, std::string* boundary = nullptr, std::uint64_t* length = nullptr) {
  PKFDispatchData data;
  doc.generateDispatchData(&data, length, boundary);
  return text(data.copyBytes());
}

// Regions made from pieces, to exercise matches across region borders.
PKFDispatchData regions(std::initializer_list<std::string_view> pieces) {
  PKFDispatchData data;
  // Each append adds a region of its own, so the cuts between pieces survive into the data under
  // test.
  for (auto piece : pieces) data.append(bytes(piece));
  return data;
}

TEST(MIMEDocument, GoldenBytes) {
  struct Case {
    const char* name;
    // A missing header set (nullopt) is kept apart from a present one, and the parser tests expect
    // the same distinction back.
    std::vector<std::pair<std::optional<PKFMIMEHeaders>, std::string>> parts;
    std::string expected;
  };
  // Each part is a CRLF, the delimiter line, the header lines sorted by name, a blank line and the
  // body. The closing delimiter brings its own leading CRLF. The "one part" case is thus 17 + 26 +
  // 2 + 3 + 19 = 67 bytes, and the empty document is the 19-byte closing delimiter alone.
  const std::vector<Case> cases = {
      {"empty document", {}, "\r\n--END_OF_PART--\r\n"},
      {"one part",
       {{PKFMIMEHeaders{{"Content-Type", "text/plain"}}, "abc"}},
       "\r\n--END_OF_PART\r\nContent-Type: text/plain\r\n\r\nabc\r\n--END_OF_PART--\r\n"},
      {"sorted headers",
       {{PKFMIMEHeaders{{"b", "2"}, {"A", "1"}}, ""}},
       "\r\n--END_OF_PART\r\nA: 1\r\nb: 2\r\n\r\n\r\n--END_OF_PART--\r\n"},
      {"part without headers", {{std::nullopt, ""}}, "\r\n--END_OF_PART\r\n\r\n\r\n--END_OF_PART--\r\n"},
  };
  for (const auto& c : cases) {
    auto doc = PKFMIMEDocument::MIMEDocument();
    for (const auto& [headers, body] : c.parts) doc->addPartWithHeaders(headers, bytes(body));
    std::string boundary;
    std::uint64_t length = 0;
    EXPECT_EQ(written(*doc, &boundary, &length), c.expected) << c.name;
    EXPECT_EQ(length, c.expected.size()) << c.name;
    // No part contains the default boundary text, so it is used without a suffix.
    EXPECT_EQ(boundary, "END_OF_PART") << c.name;
    // The block list and the stream give the same bytes.
    std::vector<platform::BytesRef> blocks;
    doc->generateDataArray(&blocks, nullptr, nullptr);
    std::string joined;
    for (const auto& block : blocks) joined += text(*block);
    EXPECT_EQ(joined, c.expected) << c.name;
  }
  // Without headers the blank line is still written, since it is what separates headers from body
  // when the part is read back.
  EXPECT_EQ(text(PKFMIMEDocument::dataWithHeaders(std::nullopt)), "\r\n");
}

TEST(MIMEDocument, ParsesWhatItWrites) {
  // Bodies with CRLF, "--", a blank line and a lookalike boundary prefix.
  const std::vector<std::pair<std::optional<PKFMIMEHeaders>, std::string>> parts = {
      {PKFMIMEHeaders{{"Content-Type", "text/plain"}}, "abc"},
      {std::nullopt, "line\r\n--\r\n\r\nEND_OF_PAR"},
      {PKFMIMEHeaders{{"X-A", "1"}, {"Content-Disposition", "form-data; name=\"f\""}}, "\r\n\r\n--x--\r\n"},
      {PKFMIMEHeaders{{"Empty-Body", "yes"}}, ""},
  };
  auto doc = PKFMIMEDocument::MIMEDocument();
  for (const auto& [headers, body] : parts) doc->addPartWithHeaders(headers, bytes(body));
  std::string boundary;
  PKFDispatchData data;
  // The second body ends one letter short of the boundary text, so this is no collision and the
  // default boundary is still chosen.
  doc->generateDispatchData(&data, nullptr, &boundary);
  auto parsed = PKFMIMEDocument::MIMEPartsWithBoundary(boundary, data);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // A part written without headers has to come back with none, not with an empty set.
    EXPECT_EQ((*parsed)[i]->headers(), parts[i].first) << i;
    // An empty body comes back as a present block of no bytes; a null body is what a part without
    // a header separator gets.
    ASSERT_TRUE((*parsed)[i]->body()) << i;
    EXPECT_EQ(text(*(*parsed)[i]->body()), parts[i].second) << i;
  }
  // Parsed from a flat copy the parts are the same (equality is by content).
  auto flat = PKFMIMEDocument::MIMEPartsWithBoundary(boundary, bytes(text(data.copyBytes())));
  ASSERT_TRUE(flat);
  for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_TRUE(*(*flat)[i] == *(*parsed)[i]) << i;
}

// Documents of other writers: no leading CRLF, transport padding, boundary
// text inside lines, folded and empty header fields, an epilogue.
TEST(MIMEDocument, ReadsWhatOtherWritersProduce) {
  using Parts = std::vector<std::pair<std::optional<PKFMIMEHeaders>, std::string>>;
  struct Case {
    const char* name;
    std::string data;
    Parts expected;
  };
  // A delimiter counts at the start of a line, or of the data, and may be followed by spaces or
  // tabs. So "z--B" and "--Bx" remain body text. Text before the first delimiter is dropped, and
  // reading stops at the closing one.
  const std::vector<Case> cases = {
      {"boundary text inside a line is content",
       "--B\r\nA: 1\r\n\r\nx --B y\r\nz--B\r\n--B--\r\n", {{PKFMIMEHeaders{{"A", "1"}}, "x --B y\r\nz--B"}}},
      {"a longer boundary is not this one", "--B\r\n\r\nline\r\n--Bx\r\n--B--", {{std::nullopt, "line\r\n--Bx"}}},
      {"transport padding after boundaries",
       "preamble\r\n--B \t\r\nA: 1\r\n\r\nbody\r\n--B  \r\n\r\nsecond\r\n--B--  \r\n",
       {{PKFMIMEHeaders{{"A", "1"}}, "body"}, {std::nullopt, "second"}}},
      {"folded and empty header fields",
       "--B\r\nX-Empty:\r\nSubject: one\r\n two\r\nContent-Type: text/plain\r\n\r\nx\r\n--B--",
       {{PKFMIMEHeaders{{"Content-Type", "text/plain"}, {"Subject", "one two"}, {"X-Empty", ""}}, "x"}}},
      {"the epilogue is not parsed", "--B\r\n\r\nx\r\n--B--\r\n--B\r\n\r\ny\r\n--B--", {{std::nullopt, "x"}}},
  };
  for (const auto& c : cases) {
    // Whole and cut into one-byte regions (delimiters straddle regions).
    PKFDispatchData pieces;
    // One byte per region puts a border inside each delimiter, header and CRLF, so the parser
    // cannot lean on finding them whole in one block.
    for (char byte : c.data) pieces.append(bytes(std::string(1, byte)));
    for (const PKFDispatchData& data : {regions({c.data}), pieces}) {
      auto parsed = PKFMIMEDocument::MIMEPartsWithBoundary("B", data);
      ASSERT_TRUE(parsed) << c.name;
      ASSERT_EQ(parsed->size(), c.expected.size()) << c.name;
      for (std::size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ((*parsed)[i]->headers(), c.expected[i].first) << c.name << " " << i;
        ASSERT_TRUE((*parsed)[i]->body()) << c.name << " " << i;
        EXPECT_EQ(text(*(*parsed)[i]->body()), c.expected[i].second) << c.name << " " << i;
      }
    }
  }
}

TEST(MIMEDocument, ParserEdgesNeverReadOutOfBounds) {
  platform::log::Recorder log;
  // Adjacent boundaries: the part between has a negative length.
  EXPECT_FALSE(PKFMIMEDocument::MIMEPartsWithBoundary("END_OF_PART",
                                                      regions({"\r\n--END_OF_PART\r\n--END_OF_PART--\r\n"})));
  // The first delimiter line ends at offset 17, where the content would begin. The next delimiter
  // also starts at 17, and its preceding CRLF is taken off the content, so the end is 15 and the
  // length 15 - 17 = -2. It has to be held as a signed number.
  EXPECT_TRUE(log.contains("MIME part 0 has -2 bytes"));
  // Boundaries back to back and at the very ends of the data.
  EXPECT_FALSE(PKFMIMEDocument::MIMEPartsWithBoundary("B", regions({"BB"})));
  // The bare boundary text without its dashes gives no result, whether it lies in one region or in
  // three.
  EXPECT_FALSE(PKFMIMEDocument::MIMEPartsWithBoundary("B", regions({"B", "B", "B"})));
  // Once or never: no result.
  EXPECT_FALSE(PKFMIMEDocument::MIMEPartsWithBoundary("END_OF_PART", regions({"\r\n--END_OF_PART\r\nabc"})));
  EXPECT_FALSE(PKFMIMEDocument::MIMEPartsWithBoundary("END_OF_PART", regions({"nothing here"})));
  // A part without a header separator is kept with neither headers nor body.
  auto kept = PKFMIMEDocument::MIMEPartsWithBoundary("Q", regions({"\r\n--Q\r\nabc: d\r\n--Q--"}));
  ASSERT_TRUE(kept);
  // The malformed part still counts, unlike the part of negative length above, which left no
  // result at all.
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_FALSE((*kept)[0]->headers());
  EXPECT_FALSE((*kept)[0]->body());
  EXPECT_TRUE(log.contains("MIME part 0 lacks a header separator: abc: d"));
}

TEST(MIMEDocument, RefusesHeaderInjection) {
  // A colon in a key would move the split: "X:Y: 1" reads back as key X with value "Y: 1". A line
  // break in a key or value would start a header line of its own, and a lone LF is refused just
  // like CRLF.
  for (const auto& [headers, message] : std::vector<std::pair<PKFMIMEHeaders, std::string>>{
           {{{"X:Y", "1"}}, "invalid key: X:Y"},
           {{{"X\r\nY", "1"}}, "invalid key: X\r\nY"},
           {{{"A", "a\r\nb"}}, "invalid value: a\r\nb"},
           {{{"A", "a\nInjected: 1"}}, "invalid value: a\nInjected: 1"},
       }) {
    // Caught by hand rather than with EXPECT_THROW, because the message and the source name are
    // compared too.
    try {
      (void)PKFMIMEDocument::dataWithHeaders(headers);
      ADD_FAILURE() << message;
    } catch (const PKFMIMEInternalInconsistencyException& e) {
      EXPECT_EQ(e.what(), message);
      EXPECT_STREQ(e.sourceFile(), "Source/PKFMIMEDocument");
    }
  }
  auto doc = PKFMIMEDocument::MIMEDocument();
  // Adding the part does not throw; the header is checked when the document is generated. A lone
  // CR is enough to be refused.
  doc->addPartWithHeaders(PKFMIMEHeaders{{"A", "x\ry"}}, bytes("body"));
  PKFDispatchData data;
  EXPECT_THROW(doc->generateDispatchData(&data, nullptr, nullptr), PKFMIMEInternalInconsistencyException);
}

TEST(MIMEDocument, BoundaryChoiceWithSeededRandom) {
  auto doc = PKFMIMEDocument::MIMEDocument();
  // With a seed the drawn values count up from it, which makes the suffixes predictable: seed 5
  // gives 00000005 first.
  doc->seedRandomWith(5);
  doc->addPartWithHeaders(std::nullopt, bytes("xx END_OF_PART xx"));
  EXPECT_EQ(doc->boundary(), "END_OF_PART_00000005");
  EXPECT_EQ(doc->boundary(), "END_OF_PART_00000005");  // kept

  // Every tested candidate collides: the untested fallback.
  std::string all = "END_OF_PART";
  // Fills the body with the plain boundary and the nine suffixed candidates for 5 to 13, so that
  // each of them is found in the part.
  for (unsigned v = 5; v <= 13; ++v) {
    char candidate[32];
    // The suffix is lower-case hex padded to eight digits, so 10 becomes 0000000a. With prefix and
    // terminator it takes 21 of the 32 bytes.
    std::snprintf(candidate, sizeof candidate, "END_OF_PART_%08x", v);
    all += std::string(" ") + candidate;
  }
  auto full = PKFMIMEDocument::MIMEDocument();
  full->seedRandomWith(5);
  full->addPartWithHeaders(std::nullopt, bytes(all));
  // The fallback is put together from the values 15 and 16, hex 0f and 10. Candidate 14 is not in
  // the body, yet it is not chosen.
  EXPECT_EQ(full->boundary(), "0000000f_quorvel_00000010");

  // A set boundary stays in force until a part is added or the seed is set.
  auto set = PKFMIMEDocument::MIMEDocument();
  set->addPartWithHeaders(std::nullopt, bytes("END_OF_PART"));
  // A boundary set by hand is taken as it is, even though this one occurs in the part.
  set->setBoundary("END_OF_PART");
  EXPECT_EQ(set->boundary(), "END_OF_PART");
  // Seeding discards the set boundary. The next request searches again, finds the plain text in
  // the body and takes the first drawn value, 1.
  set->seedRandomWith(1);
  EXPECT_EQ(set->boundary(), "END_OF_PART_00000001");
  // Adding a part discards the choice again, but the values go on from where they were: 2 is drawn
  // next and collides, then 3 is free.
  set->addPartWithHeaders(PKFMIMEHeaders{{"H", "END_OF_PART_00000002"}}, bytes(""));
  EXPECT_EQ(set->boundary(), "END_OF_PART_00000003");  // 2 is in a header block

  // Unseeded: a random candidate that occurs in no part, and round-trips.
  auto unseeded = PKFMIMEDocument::MIMEDocument();
  unseeded->addPartWithHeaders(std::nullopt, bytes("END_OF_PART"));
  std::string boundary;
  PKFDispatchData data;
  unseeded->generateDispatchData(&data, nullptr, &boundary);
  // The random value itself is unknown, so just the form is checked: 12 characters of prefix and 8
  // digits.
  EXPECT_EQ(boundary.size(), std::string("END_OF_PART_").size() + 8);
  auto parsed = PKFMIMEDocument::MIMEPartsWithBoundary(boundary, data);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(text(*(*parsed)[0]->body()), "END_OF_PART");
}

TEST(MIMEDocument, HeaderLines) {
  // Blanks after the colon are dropped, however many there are.
  EXPECT_EQ(PKFMIMEDocument::headersWithData("A: 1\r\nB:  2\r\n"), (PKFMIMEHeaders{{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(PKFMIMEDocument::headersWithData("A:\r\nB: c"), (PKFMIMEHeaders{{"A", ""}, {"B", "c"}}));
  // For a folded line just the CRLF is removed and its leading blank stays, hence a space before
  // "two" and a tab before "three".
  EXPECT_EQ(PKFMIMEDocument::headersWithData("A: one\r\n two\r\n\tthree\r\nB: 2"),
            (PKFMIMEHeaders{{"A", "one two\tthree"}, {"B", "2"}}));
  // A continuation with no field before it ends the reading at once, so B is not picked up either.
  EXPECT_EQ(PKFMIMEDocument::headersWithData(" folded: first\r\nB: 2"), PKFMIMEHeaders{});
  // A line without a colon stops the reading too, but the fields before it are kept.
  EXPECT_EQ(PKFMIMEDocument::headersWithData("A: 1\r\nno colon here\r\nB: 2"), (PKFMIMEHeaders{{"A", "1"}}));
  EXPECT_EQ(PKFMIMEDocument::headersWithData(""), PKFMIMEHeaders{});
  // Bytes that are not valid UTF-8 give no result, whereas the empty input above gives an empty
  // set.
  EXPECT_FALSE(PKFMIMEDocument::headersWithData("A: \xff\xfe"));
}

TEST(MIMEDocument, RegionSearch) {
  struct Case {
    PKFDispatchData data;
    std::string target;
    // Offsets count from the start of the whole data, not of a region; blocks holds the index of
    // the region in which each match begins.
    std::vector<std::uint64_t> offsets;
    std::vector<std::int64_t> blocks;
  };
  // In the third case the joined text is "ab--Byy--B". The match at 2 begins in region 0 and ends
  // in region 2, and the one at 7 lies within region 2. In the second case the try at 1 fails on a
  // third dash, and the search has to resume at 2, not after the bytes already compared.
  const std::vector<Case> cases = {
      {regions({"ab--", "Bcd"}), "--B", {2}, {0}},
      {regions({"x-", "-", "-Bz"}), "--B", {2}, {1}},            // a false start, then a match over two regions
      {regions({"ab-", "-", "Byy--B"}), "--B", {2, 7}, {0, 2}},  // over three regions, then inside one
      {regions({"--B--B"}), "--B", {0, 3}, {0, 0}},
      {regions({"aaaa"}), "aa", {0, 2}, {0, 0}},  // no overlapping matches
      {regions({"ab", "--"}), "--B", {}, {}},      // a partial match at the end is dropped
  };
  for (const auto& c : cases) {
    std::vector<std::uint64_t> offsets;
    std::vector<std::int64_t> blocks;
    SearchDataForBytes(c.data, reinterpret_cast<const std::uint8_t*>(c.target.data()), c.target.size(), offsets,
                       &blocks);
    EXPECT_EQ(offsets, c.offsets) << text(c.data.copyBytes());
    EXPECT_EQ(blocks, c.blocks) << text(c.data.copyBytes());
  }
  // Starts at a value that cannot be a position in the haystack, so an output left unwritten would
  // show.
  std::size_t at = 99;
  const std::string hay = "xxab";
  // The result is the number of needle bytes matched. Here it is 2 of 3, a partial match whose
  // last byte would have to follow the haystack.
  EXPECT_EQ(FindBytes(reinterpret_cast<const std::uint8_t*>("abc"), 3, reinterpret_cast<const std::uint8_t*>(hay.data()),
                      hay.size(), &at),
            2u);  // the leading bytes of the needle at the haystack's end
  EXPECT_EQ(at, 2u);
}

TEST(GatherInputStream, ReadsBlocksInPlaceAndSeeks) {
  // The empty block in the middle must not be taken for the end of the stream.
  auto stream = PKFGatherInputStream::streamWithArray({bytes("ab"), bytes(""), bytes("cde")});
  EXPECT_EQ(stream->status(), platform::InputStream::Status::NotOpen);
  stream->open();
  std::uint8_t buffer[10];
  // One read runs on across the blocks, 2 + 0 + 3 bytes, and returns fewer than asked for because
  // the data ends.
  EXPECT_EQ(stream->read(buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, buffer + 5), "abcde");
  // The end is reported as soon as the last byte is taken, before any read returns 0.
  EXPECT_EQ(stream->status(), platform::InputStream::Status::AtEnd);
  EXPECT_EQ(stream->read(buffer, sizeof buffer), 0);

  // Offset 3 is the second byte of "cde". Seeking back also brings a stream that stood at its end
  // back into reading.
  EXPECT_TRUE(stream->setProperty(platform::Value(3LL), kPKFStreamFileCurrentOffsetKey));
  EXPECT_EQ(stream->read(buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, buffer + 2), "de");
  // Positions outside the data are clamped: 99 becomes the total of 5, and -4 below becomes 0.
  stream->setAbsoluteOffset(99);
  EXPECT_EQ(stream->propertyForKey(kPKFStreamFileCurrentOffsetKey).intValue(), 5);
  stream->setAbsoluteOffset(-4);
  EXPECT_EQ(stream->absoluteOffset(), 0);
  EXPECT_EQ(stream->read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, buffer + 3), "abc");
  // The offset is a property this stream handles itself; an unknown key is refused and reads back
  // as absent.
  EXPECT_FALSE(stream->setProperty(platform::Value(1LL), "other"));
  EXPECT_TRUE(stream->propertyForKey("other").isAbsent());
  stream->close();
  EXPECT_EQ(stream->status(), platform::InputStream::Status::Closed);
}

TEST(MIMEDocument, StreamFormMatchesDispatchData) {
  auto doc = PKFMIMEDocument::MIMEDocument();
  doc->addPartWithHeaders(PKFMIMEHeaders{{"Content-Type", "application/json"}}, bytes("{}"));
  doc->addPartWithHeaders(PKFMIMEHeaders{{"Content-Type", "image/png"}}, bytes(std::string(1000, 'p')));
  std::shared_ptr<PKFGatherInputStream> stream;
  std::uint64_t length = 0;
  doc->generateInputStream(&stream, &length, nullptr);
  ASSERT_TRUE(stream);
  stream->open();
  std::string read;
  // Seven bytes do not line up with the block sizes, so reads stop and resume inside blocks.
  std::uint8_t buffer[7];
  // Ends on 0 at the end of the stream, and also on a negative result.
  for (std::int64_t n; (n = stream->read(buffer, sizeof buffer)) > 0;) read.append(buffer, buffer + n);
  // Generating a second time keeps the boundary already chosen, so the two forms can be compared
  // byte for byte.
  EXPECT_EQ(read, written(*doc));
  EXPECT_EQ(read.size(), length);
}

}  // namespace
