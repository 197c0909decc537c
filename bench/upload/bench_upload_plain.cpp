// The plain side of bench_upload: libcurl's multi interface and
// nlohmann-json making the requests the plug-in makes, nothing more.

#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "bench/PlainCurl.h"
#include "bench_upload.h"

namespace bench_upload {
namespace {

using Json = nlohmann::json;

// Uploads a run's files with bare libcurl to give the baseline time. runPlain creates a collection
// and an iteration inside it with blocking calls, lets uploadAll send the files, then publishes
// the iteration. Each file is a chain of three requests, and advance starts the next one when the
// last has finished, so the steps of one file stay in order while up to kInFlight files overlap. A
// Transfer owns what one request needs and is found again through the private pointer of its easy
// handle.
std::string unescape(CURL* curl, const std::string& text) {
  int length = 0;
  char* raw = curl_easy_unescape(curl, text.c_str(), static_cast<int>(text.size()), &length);
  std::string out(raw, static_cast<std::size_t>(length));
  curl_free(raw);
  return out;
}

// One request on its way: what it is for and what came back.
struct Transfer {
  std::size_t chain = 0;
  int step = 0;  // 0 start upload, 1 storage POST, 2 record
  // libcurl keeps a pointer to this text instead of a copy, so it lives in the Transfer until the
  // request is over.
  std::string body;
  std::string response;
  curl_slist* headers = nullptr;
  curl_mime* form = nullptr;
  CURL* easy = nullptr;
  // The form goes before the easy handle it was created from. A blocking call has no form, hence
  // the test.
  ~Transfer() {
    curl_slist_free_all(headers);
    if (form) curl_mime_free(form);
    if (easy) curl_easy_cleanup(easy);
  }
};

class PlainClient {
 public:
  explicit PlainClient(const Run& run) : run_(run), multi_(curl_multi_init()) {}
  ~PlainClient() { curl_multi_cleanup(multi_); }

  // A blocking JSON call outside the multi loop (collection, iteration, publish).
  Json call(const std::string& method, const std::string& path, const Json& body) {
    Transfer t;
    prepareJSON(t, method, path, body);
    // A failed call answers a null value and an unreadable response a discarded one. Neither is an
    // object, so callers need only test is_object.
    if (curl_easy_perform(t.easy) != CURLE_OK || status(t.easy) >= 300) return Json();
    return Json::parse(t.response, nullptr, false);
  }

  bool uploadAll(const std::string& iteration) {
    iteration_ = iteration;
    // One slot per file, made before a chain starts, because advance writes to it by the file's
    // index.
    contentURLs_.assign(run_.files.size(), std::string());
    while (next_ < run_.files.size() && running_ < kInFlight) startChain(next_++);
    // running_ counts files, not requests, so a file holds its place through all three steps. With
    // 100 files, 0 to 9 start at first; when one has its record, file 10 takes its place. With no
    // files the loop is skipped and the answer is true.
    while (running_ > 0 && !failed_) {
      int active = 0;
      curl_multi_perform(multi_, &active);
      // Finished transfers are read before the wait, so the next step of a
      // file starts at once instead of after the poll's timeout.
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* raw = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
        curl_multi_remove_handle(multi_, message->easy_handle);
        // Takes back the ownership add() gave up, so the Transfer is freed at the end of this
        // pass, after advance has read its response.
        std::unique_ptr<Transfer> done(raw);
        if (message->data.result != CURLE_OK || status(done->easy) >= 300) {
          std::fprintf(stderr, "plain: step %d of file %zu failed (%ld)\n", done->step, done->chain, status(done->easy));
          failed_ = true;
          break;
        }
        advance(*done);
      }
      if (!failed_) curl_multi_poll(multi_, nullptr, 0, bench::kPollMilliseconds, nullptr);
    }
    return !failed_;
  }

 private:
  static long status(CURL* easy) {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // The handle stores the address of t and of its response, so a Transfer must not move from here
  // on: call() keeps it in a local, the chains on the heap.
  CURL* newEasy(Transfer& t, const std::string& url) {
    t.easy = curl_easy_init();
    curl_easy_setopt(t.easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(t.easy, CURLOPT_CAINFO, run_.standin.caFile.c_str());
    curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, collectInto);
    curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t.response);
    curl_easy_setopt(t.easy, CURLOPT_PRIVATE, &t);
    t.headers = curl_slist_append(t.headers, ("Authorization: Bearer " + run_.accessToken).c_str());
    t.headers = curl_slist_append(t.headers, "Expect:");  // no wait for a 100 Continue
    return t.easy;
  }

  void prepareJSON(Transfer& t, const std::string& method, const std::string& path, const Json& body) {
    newEasy(t, run_.standin.apiRoot + "v1beta1/" + path + "?prettyPrint=false");
    t.body = body.dump();
    t.headers = curl_slist_append(t.headers, "Content-Type: application/json; charset=utf-8");
    // The fields alone would make the request a POST; naming the method lets the publish go out as
    // a PATCH with a body.
    curl_easy_setopt(t.easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(t.easy, CURLOPT_POSTFIELDS, t.body.c_str());
    curl_easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(t.body.size()));
    curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.headers);
  }

  // Only the easy handle goes to the multi handle. The Transfer has no owner until uploadAll gets
  // it back through CURLINFO_PRIVATE.
  void add(std::unique_ptr<Transfer> t) { curl_multi_add_handle(multi_, t.release()->easy); }

  void startChain(std::size_t chain) {
    ++running_;
    auto t = std::make_unique<Transfer>();
    t->chain = chain;
    prepareJSON(*t, "POST", run_.project + "/files:startUpload", Json{{"mimeType", "image/png"}});
    add(std::move(t));
  }

  // The storage POST: the storage URL's query items as the leading fields,
  // then the content type, the status and the file.
  void postToStorage(std::size_t chain, const std::string& storageURL) {
    auto t = std::make_unique<Transfer>();
    t->chain = chain;
    t->step = 1;
    const auto query = storageURL.find('?');
    newEasy(*t, storageURL.substr(0, query));
    t->form = curl_mime_init(t->easy);
    std::stringstream items(query == std::string::npos ? "" : storageURL.substr(query + 1));
    // Items are split before they are decoded, so an escaped & or = inside a value cannot split
    // it. fileKey=a%2Fb becomes the field key with the value a/b.
    for (std::string item; std::getline(items, item, '&');) {
      const auto eq = item.find('=');
      std::string name = unescape(t->easy, item.substr(0, eq));
      if (name == "fileKey") name = "key";
      curl_mimepart* part = curl_mime_addpart(t->form);
      curl_mime_name(part, name.c_str());
      const std::string value = eq == std::string::npos ? "" : unescape(t->easy, item.substr(eq + 1));
      curl_mime_data(part, value.c_str(), value.size());
    }
    for (const auto& [name, value] : {std::pair<const char*, const char*>{"content-type", "image/png"},
                                      {"success_action_status", "201"}}) {
      curl_mimepart* part = curl_mime_addpart(t->form);
      curl_mime_name(part, name);
      curl_mime_data(part, value, CURL_ZERO_TERMINATED);
    }
    // libcurl reads the file as it sends it, so this loop never waits on a
    // whole file's read while other transfers are due.
    curl_mimepart* file = curl_mime_addpart(t->form);
    curl_mime_name(file, "file");
    curl_mime_filedata(file, run_.files[chain].c_str());
    // Comes after curl_mime_filedata, which sets the name from the path: 0007.png is sent as
    // 7.png.
    curl_mime_filename(file, (std::to_string(chain) + ".png").c_str());
    curl_mime_type(file, "image/png");
    curl_easy_setopt(t->easy, CURLOPT_MIMEPOST, t->form);
    curl_easy_setopt(t->easy, CURLOPT_UPLOAD_BUFFERSIZE, bench::kUploadBufferBytes);
    curl_easy_setopt(t->easy, CURLOPT_HTTPHEADER, t->headers);
    add(std::move(t));
  }

  void createRecord(std::size_t chain) {
    auto t = std::make_unique<Transfer>();
    t->chain = chain;
    t->step = 2;
    prepareJSON(*t, "POST", run_.project + "/files",
                Json{{"displayName", "Artboard " + std::to_string(chain)},
                     {"isFolder", false},
                     {"contentUrl", contentURLs_[chain]},
                     {"parentName", iteration_},
                     {"rank", static_cast<long long>(chain) + 1},
                     {"sourceId", "a" + std::to_string(chain)}});
    add(std::move(t));
  }

  // The storage URL is kept whole, since the record two steps later sends it as contentUrl.
  // Finishing the record frees the file's place before startChain takes it again; once no files
  // are left, running_ falls to 0 and ends the loop in uploadAll.
  void advance(const Transfer& done) {
    if (done.step == 0) {
      contentURLs_[done.chain] = Json::parse(done.response, nullptr, false).value("resourceName", "");
      postToStorage(done.chain, contentURLs_[done.chain]);
    } else if (done.step == 1) {
      createRecord(done.chain);
    } else {
      --running_;
      if (next_ < run_.files.size()) startChain(next_++);
    }
  }

  // A reference, so the Run must outlive the client.
  const Run& run_;
  CURLM* multi_;
  std::string iteration_;
  std::vector<std::string> contentURLs_;
  std::size_t next_ = 0;
  std::size_t running_ = 0;
  bool failed_ = false;
};

}  // namespace

bool runPlain(const Run& run) {
  PlainClient client(run);
  const Json collection = client.call("POST", run.project + "/files",
                                      Json{{"displayName", "Bench"}, {"isFolder", true}, {"sourceType", "KARVO"}});
  const std::string collectionName = collection.is_object() ? collection.value("name", "") : "";
  const Json iteration = client.call("POST", run.project + "/files",
                                     Json{{"displayName", "Iteration"}, {"parentName", collectionName},
                                          {"isFolder", true}, {"sourceType", "SOURCE_TYPE_UNSPECIFIED"}});
  const std::string iterationName = iteration.is_object() ? iteration.value("name", "") : "";
  // The files name the iteration as their parent, so without its name nothing is uploaded, and
  // after a failed upload nothing is published.
  if (iterationName.empty() || !client.uploadAll(iterationName)) return false;
  const Json published = client.call("PATCH", iterationName,
                                     Json{{"name", iterationName}, {"description", "bench"}, {"isDraft", false}});
  return published.is_object();
}

}  // namespace bench_upload
