// The Lumora REST API: projects, files, versions and upload starts. Strict on
// purpose: a filter, order or field the uploader never sends is a 400, so a
// client mistake shows up as an error instead of as a quietly wrong answer.
#include "Crypto.h"
#include "Parties.h"

#include <algorithm>
#include <functional>
#include <set>

namespace lumora_standin {
namespace {

// Stands in when pageSize is absent, empty or 0. pageOf applies it before the upper limits, so the
// default itself shrinks when data.pageCap is smaller.
constexpr std::size_t kDefaultPageSize = 100;
// Going over this limit is not an error: pageOf lowers the size, so pageSize=5000 yields pages of
// 1000.
constexpr std::size_t kMaxPageSize = 1000;

using Caller = std::function<Reply(Data&, const std::string& user)>;

// Bearer token, then the pretty-print parameter, then `body` under the lock.
Reply asCaller(Context& context, const httplib::Request& req, const Caller& body) {
  // Everything a call does, from the token lookup to building its reply, happens inside one
  // store.with. Handlers can therefore keep pointers into the data while they work, but a Reply
  // has to carry copies, because it outlives the lock.
  const std::string token = bearerToken(req);
  const auto now = Clock::now();
  return context.store.with([&](Data& data) {
    // An empty token is not looked up at all; it joins the unknown ones as a 401. This check comes
    // before the query check, so a request that lacks both a valid token and prettyPrint=false is
    // answered 401, not 400.
    const auto user = token.empty() ? std::nullopt : data.userForAccessToken(token, now);
    if (!user) {
      Reply reply = apiError(401, "Request had invalid authentication credentials.");
      reply.headers.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\"");
      return reply;
    }
    // The long name wins when both are given: prettyPrint=true&pp=false counts as not compact and
    // is refused. The short pp is read only when prettyPrint is absent, and any value other than
    // the exact text "false" fails.
    const bool compact = req.has_param("prettyPrint") ? req.get_param_value("prettyPrint") == "false"
                                                      : req.has_param("pp") && req.get_param_value("pp") == "false";
    if (!compact) return apiError(400, "prettyPrint=false expected in the query");
    return body(data, *user);
  });
}

// Parses with exceptions switched off, so malformed or empty text comes back as a discarded value.
// An array or a bare string is valid JSON but also ends as nullopt, which lets callers use find,
// contains and value on the result without checking its kind.
std::optional<Json> jsonObject(const httplib::Request& req) {
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

// Absent and empty parameters look the same to callers, so "pageSize=" and "orderBy=" behave as if
// they had been left out.
std::string param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

// A project the caller may edit, or the error to answer.
std::variant<Project*, Reply> editableProject(Data& data, const std::string& name, const std::string& user) {
  // Existence is tested before permission: an unknown project is a 404 for everybody, while a
  // known one that the caller does not edit is a 403. The pointer returned on success refers into
  // data.projects and ends with the entry.
  const auto it = data.projects.find(name);
  if (it == data.projects.end()) return apiError(404, "No such project: " + name);
  if (!it->second.editors.count(user)) return apiError(403, "The caller may not edit " + name);
  return &it->second;
}

using ProjectCall = std::function<Reply(Data&, const std::string& user, const std::string& project)>;

// As asCaller, for a call on the project named by the path's first match,
// which the caller must be able to edit.
Reply inProject(Context& context, const httplib::Request& req, const ProjectCall& body) {
  return asCaller(context, req, [&](Data& data, const std::string& user) {
    // Rebuilds the stored key from the path: the id p3 becomes "projects/p3". Handlers receive
    // this local string instead of the Project pointer, so deleteProject can go on using the name
    // while it removes the entry.
    const std::string projectName = "projects/" + req.matches[1].str();
    auto project = editableProject(data, projectName, user);
    if (auto* error = std::get_if<Reply>(&project)) return *error;
    return body(data, user, projectName);
  });
}

// An address without a matching user still gives an object, holding just the email. Readers of
// updatedBy must therefore not count on name or displayName being there.
Json person(const Data& data, const std::string& email) {
  const User* user = data.findUser(email);
  Json p{{"email", email}};
  if (user) {
    p["name"] = "people/" + user->subject;
    p["displayName"] = user->displayName;
  }
  return p;
}

// Marks a change to a file. The number comes from the same data.seq counter that orders creation,
// so a touched file ranks above all earlier creations and changes, and the "dashboard" order needs
// no comparison of timestamps.
void touch(Data& data, File& file, const std::string& user) {
  file.changeSeq = ++data.seq;
  file.record["updateTime"] = rfc3339(Clock::now());
  file.record["updatedBy"] = person(data, user);
}

// Paging: tokens are "<offset>.<tag>" where the tag binds the offset to the
// query it belongs to, so a token replayed on another query is refused.
struct Page {
  std::size_t offset = 0;
  std::size_t size = 0;
};

// Computes the HMAC of "<fingerprint>#<offset>" and keeps its first 16 hex digits. pageJson writes
// the tag and pageOf recomputes it, so both must pass the same fingerprint and offset or every
// following page is refused.
std::string pageTag(const Context& context, const std::string& fingerprint, std::size_t offset) {
  return crypto::hmacSha256Hex(context.storageSecret, fingerprint + "#" + std::to_string(offset)).substr(0, 16);
}

std::variant<Page, Reply> pageOf(const Context& context, const Data& data, const httplib::Request& req,
                                 const std::string& fingerprint) {
  Page page;
  const std::string size = param(req, "pageSize");
  if (size.empty()) {
    page.size = kDefaultPageSize;
  } else {
    // Nine digits at most keeps std::stoul in range: 999999999 fits even a 32-bit unsigned long.
    // The digit test also rules out signs and spaces, which stoul would accept.
    if (size.size() > 9 || !std::all_of(size.begin(), size.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return apiError(400, "Invalid pageSize");
    }
    page.size = std::stoul(size);
    if (page.size == 0) page.size = kDefaultPageSize;
  }
  // The limits apply in turn, and the smallest wins: pageSize=5000 becomes 1000 here, then 2 if
  // data.pageCap is 2. A pageCap of 0 means no extra limit.
  page.size = std::min(page.size, kMaxPageSize);
  if (data.pageCap > 0) page.size = std::min(page.size, data.pageCap);
  const std::string token = param(req, "pageToken");
  if (!token.empty()) {
    const auto dot = token.find('.');
    // Without a dot this takes the whole token, which does no harm because the next test refuses
    // that case before the offset is converted.
    const std::string offset = token.substr(0, dot);
    if (dot == std::string::npos || offset.empty() || offset.size() > 9 ||
        !std::all_of(offset.begin(), offset.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return apiError(400, "Invalid pageToken");
    }
    page.offset = std::stoul(offset);
    // The tag is recomputed for the offset just read, so changing "100" to "200" in front of an
    // old tag is a 400. The size is not part of the tag, and a client may ask for a different
    // pageSize on the next page.
    if (!crypto::secretsEqual(token.substr(dot + 1), pageTag(context, fingerprint, page.offset))) {
      return apiError(400, "Invalid pageToken");
    }
  }
  return page;
}

Json pageJson(const Context& context, const std::string& itemsKey, const std::vector<Json>& items, const Page& page,
              const std::string& fingerprint) {
  Json out = Json::object();
  Json list = Json::array();
  // Clamping to items.size() covers the last page and an offset past the end, which can occur when
  // items were deleted between two requests. In that case the loop does not run and the list is
  // empty.
  const std::size_t end = std::min(items.size(), page.offset + page.size);
  for (std::size_t i = page.offset; i < end; ++i) list.push_back(items[i]);
  out[itemsKey] = std::move(list);
  // The token holds the offset of the first item not sent. With 250 items and pages of 100, the
  // replies carry the offsets 100 and 200, and the third ends at 250 and has no token.
  if (end < items.size()) out["nextPageToken"] = std::to_string(end) + "." + pageTag(context, fingerprint, end);
  return out;
}

// Ties a page token to the user, path, filter and order. Anything that changes which items are
// listed or how they are sorted belongs in here, since otherwise an old offset would be accepted
// for a different list.
std::string fingerprintOf(const httplib::Request& req, const std::string& user) {
  return user + "|" + req.path + "|" + param(req, "filter") + "|" + param(req, "orderBy");
}

// Takes the complete, already sorted list and cuts one page from it. Each request builds the list
// afresh, so the order has to be repeatable between requests; the comparators of the callers fall
// back on seq or changeSeq for that reason.
Reply listed(const Context& context, const Data& data, const httplib::Request& req, const std::string& user,
             const std::string& itemsKey, const std::vector<Json>& items) {
  const std::string fingerprint = fingerprintOf(req, user);
  auto page = pageOf(context, data, req, fingerprint);
  if (auto* error = std::get_if<Reply>(&page)) return *error;
  return jsonReply(200, pageJson(context, itemsKey, items, std::get<Page>(page), fingerprint));
}

// --- projects ---

Reply listProjects(Context& context, const httplib::Request& req) {
  return asCaller(context, req, [&](Data& data, const std::string& user) {
    if (param(req, "filter") != "editor==me") return apiError(400, "Unsupported filter: " + param(req, "filter"));
    const std::string order = param(req, "orderBy");
    if (!order.empty() && order != "display_name") return apiError(400, "Unsupported orderBy: " + order);
    std::vector<const Project*> mine;
    for (const auto& [name, project] : data.projects) {
      if (project.editors.count(user)) mine.push_back(&project);
    }
    // Without orderBy the projects come in creation order. With display_name, equal names fall
    // back on seq, so projects that share a name keep their places from page to page. get_ref
    // compares the strings without copying them and needs displayName to be a string, as
    // createProject makes it.
    std::stable_sort(mine.begin(), mine.end(), [&](const Project* a, const Project* b) {
      if (!order.empty()) {
        const auto& an = a->record["displayName"].get_ref<const std::string&>();
        const auto& bn = b->record["displayName"].get_ref<const std::string&>();
        if (an != bn) return an < bn;
      }
      return a->seq < b->seq;
    });
    std::vector<Json> items;
    for (const Project* project : mine) items.push_back(project->record);
    return listed(context, data, req, user, "projects", items);
  });
}

Reply createProjectCall(Context& context, const httplib::Request& req) {
  return asCaller(context, req, [&](Data& data, const std::string& user) {
    const auto body = jsonObject(req);
    if (!body) return apiError(400, "The body must be a JSON object");
    const auto name = body->find("displayName");
    if (name == body->end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
      return apiError(400, "displayName is required");
    }
    // The returned record is a copy of the stored one. A description therefore has to be written
    // twice below, once into data.projects and once into the copy that is sent. One that is not a
    // string is ignored.
    Json project = createProject(data, *name, user);
    if (const auto d = body->find("description"); d != body->end() && d->is_string()) {
      data.projects[project["name"]].record["description"] = *d;
      project["description"] = *d;
    }
    return jsonReply(200, project);
  });
}

Reply getProject(Context& context, const httplib::Request& req) {
  return inProject(context, req, [&](Data& data, const std::string&, const std::string& projectName) {
    // at() finds the entry because inProject checked it within the same store.with call.
    return jsonReply(200, data.projects.at(projectName).record);
  });
}

// Every file below the given folder names, the folders included.
std::set<std::string> withDescendants(const Data& data, std::set<std::string> names) {
  // Repeats whole passes until one adds nothing, because a child may be visited before its parent
  // has been added. Starting from a collection, its iterations join first and their images in the
  // same or a later pass. The set only grows and the files are finite, so the loop ends.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [name, file] : data.files) {
      const auto parent = file.record.find("parentName");
      if (parent != file.record.end() && names.count(*parent) && names.insert(name).second) grew = true;
    }
  }
  return names;
}

// The stored object a record points at goes with the record (or with the
// content that replaces it), as the service's storage does.
void dropContent(Data& data, const Json& record) {
  const auto url = record.find("contentUrl");
  // Folders have no contentUrl, so eraseFiles can call this for any kind of record.
  if (url == record.end() || !url->is_string()) return;
  std::erase_if(data.uploads, [&](const auto& entry) { return entry.second.url == url->get<std::string>(); });
}

void eraseFiles(Data& data, const std::set<std::string>& names) {
  // Names without a file are skipped. All the files go first and the links are mended afterwards,
  // in one pass over what is left.
  for (const auto& name : names) {
    if (const auto it = data.files.find(name); it != data.files.end()) {
      dropContent(data, it->second.record);
      data.files.erase(it);
    }
  }
  // Version links must not point at files that are gone.
  for (auto& [name, file] : data.files) {
    for (const char* link : {"previousVersion", "nextVersion"}) {
      const auto it = file.record.find(link);
      // Removing nextVersion does more than tidy up: versionFile refuses an iteration that has
      // this key, so deleting the newest version lets the one before it be versioned again.
      if (it != file.record.end() && names.count(*it)) file.record.erase(link);
    }
  }
}

Reply deleteProject(Context& context, const httplib::Request& req) {
  return inProject(context, req, [&](Data& data, const std::string&, const std::string& name) {
    // The names are collected first, because eraseFiles removes entries from data.files and that
    // must not happen while this loop walks it.
    std::set<std::string> files;
    for (const auto& [fileName, file] : data.files) {
      if (file.project == name) files.insert(fileName);
    }
    eraseFiles(data, files);
    // eraseFiles has dropped only the uploads that files pointed at. This removes the rest of the
    // project's uploads, such as those started or received but not yet used by a file.
    std::erase_if(data.uploads, [&](const auto& entry) { return entry.second.project == name; });
    data.projects.erase(name);
    return jsonReply(200, Json::object());
  });
}

// --- files ---

bool isCollection(const File& file) { return file.record.value("isFolder", false) && !file.record.contains("parentName"); }
bool isIteration(const File& file) { return file.record.value("isFolder", false) && file.record.contains("parentName"); }

// The project is compared as well as the name, because createFile and patchFile pass a parentName
// chosen by the client. A file of another project is reported like a missing one.
File* fileIn(Data& data, const std::string& project, const std::string& name) {
  const auto it = data.files.find(name);
  return it != data.files.end() && it->second.project == project ? &it->second : nullptr;
}

using FileCall = std::function<Reply(Data&, const std::string& user, const std::string& project, File& file)>;

// As inProject, for a call on the project's file named by the path's second match.
Reply onFile(Context& context, const httplib::Request& req, const FileCall& body) {
  return inProject(context, req, [&](Data& data, const std::string& user, const std::string& projectName) {
    // The File reference given to the body points into data.files. It stays good until the body
    // erases that entry, which deleteFile does.
    File* file = fileIn(data, projectName, projectName + "/files/" + req.matches[2].str());
    if (!file) return apiError(404, "No such file");
    return body(data, user, projectName, *file);
  });
}

// Files get their names here, in creation order.
File& addFile(Data& data, const std::string& projectName, Json record, const std::string& user) {
  const std::string name = projectName + "/files/f" + std::to_string(data.nextFile++);
  record["name"] = name;
  File& file = data.files[name];
  // Creation takes one number from data.seq and touch takes the next: with the counter at 10, seq
  // is 11 and changeSeq 12. Later changes raise changeSeq alone, so seq keeps the creation order
  // and can break ties in sorting.
  file = File{std::move(record), projectName, ++data.seq, 0};
  touch(data, file, user);
  return file;
}

Reply listFiles(Context& context, const httplib::Request& req) {
  return inProject(context, req, [&](Data& data, const std::string& user, const std::string& projectName) {
    const std::string filter = param(req, "filter");
    const std::string order = param(req, "orderBy");
    static const std::string kParentPrefix = "parent_name==";
    static const std::string kFolderFilter = std::string("mime_type==") + kFolderMimeType;

    std::vector<const File*> chosen;
    std::function<bool(const File*, const File*)> before;
    if (filter.compare(0, kParentPrefix.size(), kParentPrefix) == 0) {
      const std::string parent = filter.substr(kParentPrefix.size());
      // The 7 is the length of "/files/". For "projects/p1", 11 characters long, the parent must
      // be longer than 18 and start with "projects/p1/files/". A well-formed name that matches no
      // file is no error here; it gives an empty list.
      if (parent.size() <= projectName.size() + 7 || parent.compare(0, projectName.size() + 7, projectName + "/files/") != 0) {
        return apiError(400, "parent_name must name a file of " + projectName);
      }
      for (const auto& [name, file] : data.files) {
        if (file.project == projectName && file.record.value("parentName", "") == parent) chosen.push_back(&file);
      }
      if (order.empty()) {
        // Rank order: the order a person sees in the iteration.
        before = [](const File* a, const File* b) {
          // Children with a rank come before those without, such as iterations in a collection.
          // Equal ranks, which createFile and patchFile accept, fall back on creation order.
          const bool ar = a->record.contains("rank"), br = b->record.contains("rank");
          if (ar != br) return ar;
          if (ar && a->record["rank"] != b->record["rank"]) return a->record["rank"].get<long long>() < b->record["rank"].get<long long>();
          return a->seq < b->seq;
        };
      } else if (order == "version_number desc") {
        before = [](const File* a, const File* b) {
          // Highest version first, with children that have no versionNumber at the end in creation
          // order. Testing for the key first matters, since a const record must not be indexed
          // with a missing key.
          const bool av = a->record.contains("versionNumber"), bv = b->record.contains("versionNumber");
          if (av != bv) return av;
          if (av && a->record["versionNumber"] != b->record["versionNumber"]) {
            return a->record["versionNumber"].get<long long>() > b->record["versionNumber"].get<long long>();
          }
          return a->seq < b->seq;
        };
      } else {
        return apiError(400, "Unsupported orderBy with parent_name: " + order);
      }
    } else if (filter == kFolderFilter) {
      // Collections and iterations are both folders, so this list mixes the two levels.
      for (const auto& [name, file] : data.files) {
        if (file.project == projectName && file.record.value("isFolder", false)) chosen.push_back(&file);
      }
      if (order.empty() || order == "display_name") {
        before = [](const File* a, const File* b) {
          const auto& an = a->record["displayName"].get_ref<const std::string&>();
          const auto& bn = b->record["displayName"].get_ref<const std::string&>();
          return an != bn ? an < bn : a->seq < b->seq;
        };
      } else if (order == "dashboard") {
        // Most recently changed first, as a dashboard shows them.
        before = [](const File* a, const File* b) { return a->changeSeq > b->changeSeq; };
      } else {
        return apiError(400, "Unsupported orderBy with mime_type: " + order);
      }
    } else {
      return apiError(400, "Unsupported filter: " + filter);
    }
    // By now `before` is set, because each branch that leaves it empty returns an error. A new
    // order has to do one or the other, as calling an empty std::function throws.
    std::stable_sort(chosen.begin(), chosen.end(), before);
    std::vector<Json> items;
    for (const File* file : chosen) items.push_back(file->record);
    return listed(context, data, req, user, "files", items);
  });
}

// Fields a body may contain, including ones that are accepted but not stored from the body, such
// as name and contentSize. A client can thus send back a record it received; only a key outside
// this set is refused.
const std::set<std::string>& knownFileFields() {
  static const std::set<std::string> fields{
      "commentCount", "contentSize", "contentUrl", "description", "dimensions", "displayName", "dominantColor",
      "endframeThumbnailUrl", "fileDataRef", "hasMetadata", "isDraft", "isFolder", "metadata",
      "midframeThumbnailUrl", "mimeType", "name", "nextVersion", "parentName", "previousVersion", "progenitor",
      "rank", "sourceDisplayName", "sourceFolderId", "sourceId", "sourceType", "thumbnailUrl", "updatedBy",
      "updateTime", "versionNumber", "videoDuration", "viewSettings"};
  return fields;
}

bool knownSourceType(const Json& value) {
  static const std::set<std::string> types{"FENDRY", "DROPBOX", "LUMORA", "KARVO", "SOURCE_TYPE_UNSPECIFIED"};
  return value.is_string() && types.count(value.get<std::string>());
}

// Gives nullptr for an unknown URL, for an upload that was started but has no content yet, and for
// one of another project. The pointer refers into data.uploads, so it must not be used after
// entries there are erased.
Upload* uploadedAt(Data& data, const std::string& project, const std::string& url) {
  for (auto& [key, upload] : data.uploads) {
    if (upload.url == url) return upload.uploaded && upload.project == project ? &upload : nullptr;
  }
  return nullptr;
}

// Highest rank among the children of `parent`, 0 when none has one.
long long highestRank(const Data& data, const std::string& parent) {
  // Starting at 0 gives the first appended file rank 1, since the callers add 1. Children ranked 3
  // and 7 give 7, so the next one gets 8.
  long long highest = 0;
  for (const auto& [name, file] : data.files) {
    if (file.record.value("parentName", "") == parent && file.record.contains("rank")) {
      highest = std::max(highest, file.record["rank"].get<long long>());
    }
  }
  return highest;
}

// Checks the types of the writable fields present in `body`; empty when fine.
std::string typeProblem(const Json& body) {
  for (const auto& [key, value] : body.items()) {
    if (!knownFileFields().count(key)) return "Unknown field: " + key;
    if ((key == "displayName" || key == "parentName" || key == "contentUrl" || key == "sourceType") &&
        !value.is_string()) {
      return key + " must be a string";
    }
    // These fields may also be null, which copyOptional takes as a request to remove the key. The
    // fields tested above have no such meaning, so null is refused for them.
    if ((key == "description" || key == "metadata" || key == "sourceId" || key == "sourceFolderId" ||
         key == "sourceDisplayName") &&
        !value.is_string() && !value.is_null()) {
      return key + " must be a string";
    }
    if ((key == "isFolder" || key == "isDraft") && !value.is_boolean()) return key + " must be a boolean";
    if (key == "rank" && !value.is_number_integer()) return "rank must be an integer";
  }
  // The checks from here on read values with get, which throws on a wrong type. They rely on the
  // loop having returned already for any field of the wrong type, so they must stay after it.
  if (body.contains("metadata") && body["metadata"].is_string() && !crypto::isStandardBase64(body["metadata"].get<std::string>())) {
    return "metadata must be base64";
  }
  if (body.contains("displayName") && body["displayName"].get<std::string>().empty()) return "displayName is empty";
  if (body.contains("sourceType") && !knownSourceType(body["sourceType"])) return "Unknown sourceType";
  // -1 is let through because it asks for the next free rank; createFile and patchFile replace it
  // with highestRank + 1 before storing.
  if (body.contains("rank") && body["rank"].get<long long>() < -1) return "rank must be -1 or more";
  return {};
}

// Tells three cases apart: an absent key leaves the target as it is, null removes the key, and any
// other value, even an empty string, replaces it.
void copyOptional(const Json& from, Json& to, const char* key) {
  const auto it = from.find(key);
  if (it == from.end()) return;
  if (it->is_null()) {
    to.erase(key);
  } else {
    to[key] = *it;
  }
}

// Writes the three content fields together, so the type and size in the record belong to the
// upload its URL names. They come from the upload, not from what the client put in the body.
void setContent(Json& record, const Upload& upload) {
  record["contentUrl"] = upload.url;
  record["mimeType"] = upload.mimeType;
  record["contentSize"] = upload.bytes.size();
}

Reply createFile(Context& context, const httplib::Request& req) {
  return inProject(context, req, [&](Data& data, const std::string& user, const std::string& projectName) {
    const auto body = jsonObject(req);
    if (!body) return apiError(400, "The body must be a JSON object");
    if (const std::string problem = typeProblem(*body); !problem.empty()) return apiError(400, problem);
    if (!body->contains("displayName")) return apiError(400, "displayName is required");

    const bool folder = body->value("isFolder", false);
    const std::string parentName = body->value("parentName", "");
    // An empty parentName is treated as none, which for a folder means a new collection. A name
    // that finds no file in this project is an error, so a mistyped parent does not quietly create
    // a top-level folder.
    const File* parent = parentName.empty() ? nullptr : fileIn(data, projectName, parentName);
    if (!parentName.empty() && !parent) return apiError(400, "No such parent in " + projectName + ": " + parentName);

    Json record{{"displayName", (*body)["displayName"]}, {"isFolder", folder}};
    for (const char* key : {"description", "sourceId", "sourceFolderId", "sourceDisplayName"}) copyOptional(*body, record, key);
    record["sourceType"] = body->value("sourceType", "SOURCE_TYPE_UNSPECIFIED");
    if (folder) {
      if (body->contains("contentUrl")) return apiError(400, "A folder has no content");
      record["mimeType"] = kFolderMimeType;
      if (parent) {
        if (!isCollection(*parent)) return apiError(400, "An iteration belongs in a collection");
        long long version = 0;
        // The new version is one above the highest among the collection's children, not their
        // count: versions 1, 2 and 4 lead to 5. The first iteration gets 1.
        for (const auto& [name, file] : data.files) {
          if (file.record.value("parentName", "") == parentName && file.record.contains("versionNumber")) {
            version = std::max(version, file.record["versionNumber"].get<long long>());
          }
        }
        record["parentName"] = parentName;
        record["versionNumber"] = version + 1;
        record["isDraft"] = true;
      }
    } else {
      // Images need a folder but may sit in a collection or an iteration. Only folders can exist
      // without a parent.
      if (!parent || !parent->record.value("isFolder", false)) return apiError(400, "An image file belongs in a folder");
      if (!body->contains("contentUrl")) return apiError(400, "contentUrl is required");
      const Upload* upload = uploadedAt(data, projectName, (*body)["contentUrl"]);
      if (!upload) return apiError(400, "contentUrl was never uploaded");
      if (!body->contains("rank")) return apiError(400, "rank is required");
      long long rank = (*body)["rank"];
      // Appends behind the highest ranked sibling. Any other rank is stored as sent, even when a
      // sibling already has it.
      if (rank == -1) rank = highestRank(data, parentName) + 1;
      record["parentName"] = parentName;
      record["rank"] = rank;
      setContent(record, *upload);
      copyOptional(*body, record, "metadata");
      record["hasMetadata"] = record.contains("metadata");
    }
    return jsonReply(200, addFile(data, projectName, std::move(record), user).record);
  });
}

Reply getFile(Context& context, const httplib::Request& req) {
  return onFile(context, req, [&](Data&, const std::string&, const std::string&, File& file) {
    return jsonReply(200, file.record);
  });
}

// The merge of a PATCH: writable keys present in the body replace the
// record's; read-only keys (name, versions, sizes, …) are ignored.
Reply patchFile(Context& context, const httplib::Request& req) {
  return onFile(context, req, [&](Data& data, const std::string& user, const std::string& projectName, File& file) {
    const std::string name = file.record["name"];
    const auto body = jsonObject(req);
    if (!body) return apiError(400, "The body must be a JSON object");
    if (const std::string problem = typeProblem(*body); !problem.empty()) return apiError(400, problem);
    const bool folder = file.record.value("isFolder", false);

    // Validate everything first so a refused patch changes nothing.
    const Upload* upload = nullptr;
    // Sending back the current URL is not a replacement. It has to be skipped, because the
    // replacing step drops the upload behind the old URL, which would be the very one being kept.
    // A record without a URL compares as null, so any string differs from it.
    if (body->contains("contentUrl") && (*body)["contentUrl"] != file.record.value("contentUrl", Json())) {
      if (folder) return apiError(400, "A folder has no content");
      upload = uploadedAt(data, projectName, (*body)["contentUrl"]);
      if (!upload) return apiError(400, "contentUrl was never uploaded");
    }
    // Falls back on the current parent, so a patch without parentName is no move. An empty
    // parentName on a file that has a parent counts as a move and fails at the lookup below, so a
    // patch cannot lift an iteration to the top level.
    const std::string newParent = body->value("parentName", file.record.value("parentName", ""));
    if (newParent != file.record.value("parentName", "")) {
      const File* parent = fileIn(data, projectName, newParent);
      if (!parent) return apiError(400, "No such parent in " + projectName + ": " + newParent);
      // The set includes the file itself, so this refuses both a file as its own parent and a
      // folder moved under one of its children. Either would make a loop cut off from the top
      // level.
      if (withDescendants(data, {name}).count(newParent)) return apiError(400, "A file cannot move below itself");
      // An iteration may move only to a collection, and a collection cannot move under anything.
      // An image may move to any folder.
      const bool fits = folder ? isIteration(file) && isCollection(*parent) : parent->record.value("isFolder", false);
      if (!fits) return apiError(400, "The new parent cannot hold this file");
    }
    if (body->contains("rank") && folder) return apiError(400, "A folder has no rank");

    for (const char* key : {"displayName", "description", "isDraft", "sourceId", "sourceFolderId", "sourceDisplayName", "metadata"}) {
      copyOptional(*body, file.record, key);
    }
    if (!folder) file.record["hasMetadata"] = file.record.contains("metadata");
    if (newParent != file.record.value("parentName", "")) file.record["parentName"] = newParent;
    if (body->contains("rank")) {
      long long rank = (*body)["rank"];
      // The parent was updated just above, so the file already counts as a child of newParent and
      // its old rank takes part. If it holds the highest rank, 7, then -1 gives it 8.
      file.record["rank"] = rank == -1 ? highestRank(data, newParent) + 1 : rank;
    }
    if (upload) {
      const Upload replacement = *upload;  // dropping the old content may move the map's entries
      // Has to run before setContent, because it finds the old upload through the contentUrl that
      // setContent overwrites.
      dropContent(data, file.record);
      setContent(file.record, replacement);
    }
    touch(data, file, user);
    return jsonReply(200, file.record);
  });
}

Reply deleteFile(Context& context, const httplib::Request& req) {
  return onFile(context, req, [&](Data& data, const std::string&, const std::string&, File& file) {
    // The name is copied into a set before anything is erased. Afterwards `file` refers to an
    // entry that is gone, so the reply must not use it.
    eraseFiles(data, withDescendants(data, {file.record["name"].get<std::string>()}));
    return jsonReply(200, Json::object());
  });
}

Reply versionFile(Context& context, const httplib::Request& req) {
  return onFile(context, req, [&](Data& data, const std::string& user, const std::string& projectName, File& source) {
    const std::string name = source.record["name"];
    if (!jsonObject(req)) return apiError(400, "The body must be a JSON object");
    if (!isIteration(source)) return apiError(400, "Only an iteration can be versioned");
    // Keeps the versions a single chain: each iteration has at most one successor, and a new
    // version is added at its end.
    if (source.record.contains("nextVersion")) return apiError(400, "A newer version exists already");

    // Only the folder is created; the images of the source are not copied. The number is the
    // source's plus one, and progenitor passes on the start of the chain: if f3 is versioned to f4
    // and f4 to f5, both f4 and f5 name f3.
    Json record{{"displayName", source.record["displayName"]},
                {"isFolder", true},
                {"mimeType", kFolderMimeType},
                {"parentName", source.record["parentName"]},
                {"sourceType", source.record.value("sourceType", "SOURCE_TYPE_UNSPECIFIED")},
                {"versionNumber", source.record.value("versionNumber", 1LL) + 1},
                {"isDraft", true},
                {"previousVersion", name},
                {"progenitor", source.record.value("progenitor", name)}};
    const File& file = addFile(data, projectName, std::move(record), user);
    // `source` is used after addFile has inserted into data.files, so that container must keep
    // references valid across an insert.
    source.record["nextVersion"] = file.record["name"];
    return jsonReply(200, file.record);
  });
}

Reply startUpload(Context& context, const httplib::Request& req) {
  return inProject(context, req, [&](Data& data, const std::string& user, const std::string& projectName) {
    const auto body = jsonObject(req);
    if (!body) return apiError(400, "The body must be a JSON object");
    const std::string mime = body->contains("mimeType") && (*body)["mimeType"].is_string() ? (*body)["mimeType"].get<std::string>() : "";
    const auto slash = mime.find('/');
    // Both sides of the slash must have text: "image/png" passes, while "image/", "/png" and
    // "image" are refused.
    if (slash == std::string::npos || slash == 0 || slash + 1 == mime.size()) return apiError(400, "mimeType is required");

    Upload upload;
    upload.key = "u" + crypto::randomToken(18);
    upload.policy = crypto::base64UrlEncode(
        Json{{"key", upload.key}, {"contentType", mime}, {"expiration", rfc3339(Clock::now() + std::chrono::hours(1))}}.dump());
    // The signature covers the encoded policy text as it appears in the URL, not the JSON inside.
    // The policy names the key, the content type and an expiry one hour ahead.
    upload.signature = crypto::hmacSha256Hex(context.storageSecret, upload.policy);
    upload.url = context.urls.storageUploadUrl + "?fileKey=" + upload.key + "&policy=" + upload.policy +
                 "&signature=" + upload.signature;
    upload.mimeType = mime;
    upload.owner = user;
    upload.project = projectName;
    // Copied first, because the next line moves the upload into the map. The entry exists before
    // any content arrives, and uploadedAt refuses it until it is marked as uploaded.
    const std::string url = upload.url;
    data.uploads[upload.key] = std::move(upload);
    return jsonReply(200, Json{{"resourceName", url}});
  });
}

}  // namespace

Json createProject(Data& data, const std::string& displayName, const std::string& editor) {
  const std::string name = "projects/p" + std::to_string(data.nextProject++);
  const auto at = editor.find('@');
  const std::string now = rfc3339(Clock::now());
  Json record{{"name", name},
              {"displayName", displayName},
              {"createTime", now},
              {"updateTime", now},
              {"organizationDomain", at == std::string::npos ? std::string() : editor.substr(at + 1)},
              {"organizationPermission", "VIEWER"},
              {"sourceType", "SOURCE_TYPE_UNSPECIFIED"}};
  data.projects[name] = Project{record, {editor}, ++data.seq};
  return record;
}

void installApi(Listener& api, Context& context) {
  Context* c = &context;
  // The groups here feed req.matches: the first is the project id for inProject, the second the
  // file id for onFile. The character class has neither '/' nor ':', so an id cannot swallow
  // "/files" or the ":version" suffix.
  const std::string project = "/v1beta1/projects/([A-Za-z0-9_-]+)";
  const std::string file = project + "/files/([A-Za-z0-9_-]+)";
  api.route("GET", "/v1beta1/projects", [c](const auto& req) { return listProjects(*c, req); });
  api.route("POST", "/v1beta1/projects", [c](const auto& req) { return createProjectCall(*c, req); });
  api.route("POST", project + "/files:startUpload", [c](const auto& req) { return startUpload(*c, req); });
  api.route("GET", project + "/files", [c](const auto& req) { return listFiles(*c, req); });
  api.route("POST", project + "/files", [c](const auto& req) { return createFile(*c, req); });
  api.route("POST", file + ":version", [c](const auto& req) { return versionFile(*c, req); });
  api.route("GET", file, [c](const auto& req) { return getFile(*c, req); });
  api.route("PATCH", file, [c](const auto& req) { return patchFile(*c, req); });
  api.route("DELETE", file, [c](const auto& req) { return deleteFile(*c, req); });
  api.route("GET", project, [c](const auto& req) { return getProject(*c, req); });
  api.route("DELETE", project, [c](const auto& req) { return deleteProject(*c, req); });
}

}  // namespace lumora_standin
