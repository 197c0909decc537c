#pragma once
// Shared by the two sides of bench_upload: where the stand-in is, its
// control calls, and the files of a run.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench_upload {

struct Standin {
  std::string apiRoot;      // "https://127.0.0.1:P/"
  std::string controlRoot;  // apiRoot + "standin/"
  std::string controlToken;
  std::string caFile;
};

struct Run {
  Standin standin;
  std::string accessToken;
  std::string project;  // resource name of a fresh project of the designer
  std::vector<std::string> files;  // paths, in upload order
};

// libcurl's write callback into a std::string.
inline size_t collectInto(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

inline std::string readWholeFile(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

inline constexpr const char* kDesigner = "designer@example.com";
inline constexpr std::size_t kInFlight = 10;

// The stand-in of the URL file in <folder>.
[[nodiscard]] Standin readStandin(const std::string& folder);
// Reads the stand-in's URL file, gets a token and a fresh project; the
// files are <folder>/files/NNNN.png.
[[nodiscard]] Run prepareRun(const std::string& folder, int files);
// A control call (POST) with a JSON body; answers the response body.
std::string control(const Standin& standin, const std::string& path, const std::string& json);

// The plain client's run: every file's start-upload, storage POST and
// record, at most kInFlight at a time, then the publish. False on a failure.
bool runPlain(const Run& run);

}  // namespace bench_upload
