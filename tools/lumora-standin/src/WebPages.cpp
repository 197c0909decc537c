// The web host pages the uploader opens in a browser: the sign-in success
// page (or, with "error", the page that says the sign-in did not complete),
// a collection's page and a project's (permissions) page. Plain HTML
// from the current state; a real web host would also check a session.
#include "Parties.h"

namespace lumora_standin {
namespace {

Reply projectPage(Context& context, const httplib::Request& req) {
  const std::string name = "projects/" + req.matches[1].str();
  const bool permissions = req.has_param("open-permissions") && req.get_param_value("open-permissions") == "true";
  return context.store.with([&](const Data& data) {
    const auto it = data.projects.find(name);
    if (it == data.projects.end()) return htmlReply(404, "Not found", "<p>No such project.</p>");
    const Project& project = it->second;
    std::string body = "<p id=\"project\" data-name=\"" + htmlEscape(name) + "\">" +
                       htmlEscape(project.record.value("displayName", "")) + "</p>\n";
    if (permissions) {
      body += "<h2 id=\"permissions\">Permissions</h2>\n<ul>";
      for (const auto& editor : project.editors) body += "<li>" + htmlEscape(editor) + " (editor)</li>";
      body += "</ul>\n<p>Visible in " + htmlEscape(project.record.value("organizationDomain", "")) + "</p>";
    }
    return htmlReply(200, permissions ? "Project permissions" : "Project", body);
  });
}

Reply filePage(Context& context, const httplib::Request& req) {
  const std::string name = "projects/" + req.matches[1].str() + "/files/" + req.matches[2].str();
  return context.store.with([&](const Data& data) {
    const auto it = data.files.find(name);
    if (it == data.files.end()) return htmlReply(404, "Not found", "<p>No such file.</p>");
    std::string body = "<p id=\"file\" data-name=\"" + htmlEscape(name) + "\">" +
                       htmlEscape(it->second.record.value("displayName", "")) + "</p>\n<ul>";
    for (const auto& [childName, child] : data.files) {
      if (child.record.value("parentName", "") == name) {
        body += "<li data-name=\"" + htmlEscape(childName) + "\">" + htmlEscape(child.record.value("displayName", "")) + "</li>";
      }
    }
    return htmlReply(200, "Collection", body + "</ul>");
  });
}

}  // namespace

void installWeb(Listener& listener, Context& context) {
  Context* c = &context;
  // The plug-in's listener sends the browser here after the redirect, with
  // "error" when the sign-in was cancelled or refused.
  listener.route("GET", "/sketch-signin", [](const httplib::Request& req) {
    if (req.has_param("error")) {
      return htmlReply(200, "Sign-in did not complete",
                       "<p id=\"signin-failed\" data-error=\"" + htmlEscape(req.get_param_value("error")) +
                           "\">The sign-in to Lumora did not complete. You can close this page, return to Sketch "
                           "and try again.</p>");
    }
    return htmlReply(200, "Signed in", "<p id=\"signed-in\">You are signed in to Lumora. You can close this page and return to Sketch.</p>");
  });
  listener.route("GET", "/projects/([A-Za-z0-9_-]+)/files/([A-Za-z0-9_-]+)", [c](const auto& req) { return filePage(*c, req); });
  listener.route("GET", "/projects/([A-Za-z0-9_-]+)", [c](const auto& req) { return projectPage(*c, req); });
  listener.fallback([](const auto&) { return htmlReply(404, "Not found", "<p>No such page.</p>"); });
}

}  // namespace lumora_standin
