/*
 * Describes the API's calls as data that macros turn into code. Each row of the main table hands
 * its eight columns to a macro Q, and its last column names one of the parameter lists, which in
 * turn hands each optional parameter to a macro F. The lists build on one another, so a change to
 * a shared list reaches each query that uses it, directly or through another list. Nothing is
 * generated here: macros expand where they are used, so the record classes and the HTTP method and
 * factory macros need to be visible only at that point.
 */
#pragma once
// The 50 methods of the Lumora REST API as one table; BNXCobrinLumoraQuery.h
// expands it into the classes BNXCobrinLumoraQuery_<Suffix>, one factory
// each, and into the method table BNXCobrinLumoraMethods().
//
// A row: Q(Suffix, "method identifier", HTTP method, "path template",
//          factory, body record class or void, result record, PARAMS)
// HTTP method: GET (sent as none), POST, PATCH or DELETE. Factory: query,
// queryWithName, queryWithObject or queryWithObjectName. PARAMS names a
// parameter list below; "fields" (every query) and "name" (the name-taking
// factories) are added by the expansion. To add a method, add one row (and a
// parameter list when no existing one fits).

// clang-format off
#define BNX_LUMORA_PARAMS_NONE(F)

// The paging pair, kept apart because people are listed with paging but without filter or orderBy.
// The pageToken parameter is the counterpart of nextPageToken in the list responses: a caller
// passes the token from one page to ask for the next.
#define BNX_LUMORA_PARAMS_PAGE(F) \
  F(Int64, pageSize, PageSize, void, "") \
  F(String, pageToken, PageToken, void, "")

// Expands to four parameters: filter, orderBy, pageSize and pageToken. A list that includes this
// one must not also include the paging list, or pageSize and pageToken would be declared twice in
// the same class.
#define BNX_LUMORA_PARAMS_LIST(F) \
  F(String, filter, Filter, void, "") \
  F(String, orderBy, OrderBy, void, "") \
  BNX_LUMORA_PARAMS_PAGE(F)

// The four common list parameters plus parent. The path of LinksList has no {+name} part, so
// parent travels as an optional parameter and not as part of the path.
#define BNX_LUMORA_PARAMS_LINKS_LIST(F) \
  BNX_LUMORA_PARAMS_LIST(F) \
  F(String, parent, Parent, void, "")

// Builds on the paging pair alone, so the LinksList setters for filter and orderBy do not exist on
// PeopleList; using them there is a compile error.
#define BNX_LUMORA_PARAMS_PEOPLE_LIST(F) \
  F(String, oxuSearchQuery, OxuSearchQuery, void, "") \
  BNX_LUMORA_PARAMS_PAGE(F)

// Five parameters in all: the common four and oxuSearchQuery. The files list below includes this
// one, so a parameter added here also appears on ProjectsFilesList.
#define BNX_LUMORA_PARAMS_PROJECTS_LIST(F) \
  BNX_LUMORA_PARAMS_LIST(F) \
  F(String, oxuSearchQuery, OxuSearchQuery, void, "")

// Nests three levels deep (projects list, common list, paging) and ends with six parameters:
// filter, orderBy, pageSize, pageToken, oxuSearchQuery and view.
#define BNX_LUMORA_PARAMS_FILES_LIST(F) \
  BNX_LUMORA_PARAMS_PROJECTS_LIST(F) \
  F(String, view, View, void, "")

// The common four plus sourceType, which takes the kBNXCobrinLumoraSourceType... constants. It is
// a String, so the compiler accepts other text as well.
#define BNX_LUMORA_PARAMS_SOURCE_FILES_LIST(F) \
  BNX_LUMORA_PARAMS_LIST(F) \
  F(String, sourceType, SourceType, void, "")

// The PATCH method does not bring updateMask with it; the last column of the row decides.
// LinksPatch names this list and gets the setter, while SubscriptionsPatch names the empty list
// and has none.
#define BNX_LUMORA_PARAMS_PATCH(F) \
  F(String, updateMask, UpdateMask, void, "")

// For ProjectsFilesGet, which reads a single file and so needs no paging. The constants
// kBNXCobrinLumoraViewDefault and kBNXCobrinLumoraViewFull hold the values for view.
#define BNX_LUMORA_PARAMS_VIEW(F) \
  F(String, view, View, void, "")

// For SourceFilesGet, which takes the same sourceType parameter as SourceFilesList but none of the
// list parameters.
#define BNX_LUMORA_PARAMS_SOURCE_TYPE(F) \
  F(String, sourceType, SourceType, void, "")

// The row ProjectsFilesVisit yields a class whose queryWithObject(object, name) sends a POST; with
// the name "a/b" the path becomes v1beta1/a/b:visit, because the plus sign in {+name} keeps
// slashes. Many rows share the bare path v1beta1/{+name} and differ in identifier and result
// class, so the name must be of the kind the row expects. The result column omits the
// BNXCobrinLumora_ prefix, which the factory macros paste on, while the body column spells it out.
// Factories accept any BNXObject as body, so the body column is not enforced by their signatures.
#define BNX_COBRIN_LUMORA_QUERIES(Q) \
  Q(DeviceFramesGet, "cobrinlumora.deviceFrames.get", GET, "v1beta1/{+name}", queryWithName, void, DeviceFrame, BNX_LUMORA_PARAMS_NONE) \
  Q(DeviceFramesList, "cobrinlumora.deviceFrames.list", GET, "v1beta1/deviceFrames", query, void, ListDeviceFramesResponse, BNX_LUMORA_PARAMS_LIST) \
  Q(LinksChangeRank, "cobrinlumora.links.changeRank", POST, "v1beta1/{+name}:changeRank", queryWithObjectName, BNXCobrinLumora_ChangeLinkRankRequest, Link, BNX_LUMORA_PARAMS_NONE) \
  Q(LinksCreate, "cobrinlumora.links.create", POST, "v1beta1/links", queryWithObject, BNXCobrinLumora_Link, Link, BNX_LUMORA_PARAMS_NONE) \
  Q(LinksDelete, "cobrinlumora.links.delete", DELETE, "v1beta1/{+name}", queryWithName, void, Empty, BNX_LUMORA_PARAMS_NONE) \
  Q(LinksGet, "cobrinlumora.links.get", GET, "v1beta1/{+name}", queryWithName, void, Link, BNX_LUMORA_PARAMS_NONE) \
  Q(LinksList, "cobrinlumora.links.list", GET, "v1beta1/links", query, void, ListLinksResponse, BNX_LUMORA_PARAMS_LINKS_LIST) \
  Q(LinksPatch, "cobrinlumora.links.patch", PATCH, "v1beta1/{+name}", queryWithObjectName, BNXCobrinLumora_Link, Link, BNX_LUMORA_PARAMS_PATCH) \
  Q(PeopleAcceptTos, "cobrinlumora.people.acceptTos", POST, "v1beta1/{+name}:acceptTos", queryWithObjectName, BNXCobrinLumora_AcceptTermsOfServiceRequest, TermsOfService, BNX_LUMORA_PARAMS_NONE) \
  Q(PeopleGet, "cobrinlumora.people.get", GET, "v1beta1/{+name}", queryWithName, void, Person, BNX_LUMORA_PARAMS_NONE) \
  Q(PeopleList, "cobrinlumora.people.list", GET, "v1beta1/people", query, void, ListPeopleResponse, BNX_LUMORA_PARAMS_PEOPLE_LIST) \
  Q(PeoplePatch, "cobrinlumora.people.patch", PATCH, "v1beta1/{+name}", queryWithObjectName, BNXCobrinLumora_Person, Person, BNX_LUMORA_PARAMS_PATCH) \
  Q(ProjectsAccesspetitionsCreate, "cobrinlumora.projects.accesspetitions.create", POST, "v1beta1/{+name}/accesspetitions", queryWithObjectName, BNXCobrinLumora_ProjectAccessPetition, ProjectAccessPetition, BNX_LUMORA_PARAMS_NONE) \
  Q(ProjectsCollaboratorsCreate, "cobrinlumora.projects.collaborators.create", POST, "v1beta1/{+name}/collaborators", queryWithObjectName, BNXCobrinLumora_Collaborator, Collaborator, BNX_LUMORA_PARAMS_NONE) \
  Q(ProjectsCollaboratorsDelete, "cobrinlumora.projects.collaborators.delete", DELETE, "v1beta1/{+name}", queryWithName, void, Empty, BNX_LUMORA_PARAMS_NONE) \
  Q(ProjectsCollaboratorsGet, "cobrinlumora.projects.collaborators.get", GET, "v1beta1/{+name}", queryWithName, void, Collaborator, BNX_LUMORA_PARAMS_NONE) \
  Q(ProjectsCollaboratorsList, "cobrinlumora.projects.collaborators.list", GET, "v1beta1/{+name}/collaborators", queryWithName, void, ListCollaboratorsResponse, BNX_LUMORA_PARAMS_LIST) \
  Q(ProjectsCollaboratorsPatch, "cobrinlumora.projects.collaborators.patch", PATCH, "v1beta1/{+name}", queryWithObjectName, BNXCobrinLumora_Collaborator, Collaborator, BNX_LUMORA_PARAMS_PATCH) \
  Q(ProjectsCreate, "cobrinlumora.projects.create", POST, "v1beta1/projects", queryWithObject, BNXCobrinLumora_Project, Project, BNX_LUMORA_PARAMS_NONE) \
  Q(ProjectsDelete, "cobrinlumora.projects.delete", DELETE, "v1beta1/{+name}", queryWithName, void, Empty, BNX_LUMORA_PARAMS_NONE) \
  Q(ProjectsFilesChangeRank, "cobrinlumora.projects.files.changeRank", POST, "v1beta1/{+name}:changeRank", queryWithObjectName, BNXCobrinLumora_ChangeFileRankRequest, File, BNX_LUMORA_PARAMS_NONE) \
  Q(ProjectsFilesCommentsCreate, "cobrinlumora.projects.files.comments.create", POST, "v1beta1/{+name}/comments", queryWithObjectName, BNXCobrinLumora_Comment, Comment, BNX_LUMORA_PARAMS_NONE) \
  Q(ProjectsFilesCommentsDelete, "cobrinlumora.projects.files.comments.delete", DELETE, "v1beta1/{+name}", queryWithName, void, Empty, BNX_LUMORA_PARAMS_NONE) \
  Q(ProjectsFilesCommentsGet, "cobrinlumora.projects.files.comments.get", GET, "v1beta1/{+name}", queryWithName, void, Comment, BNX_LUMORA_PARAMS_NONE) \
  Q(ProjectsFilesCommentsList, "cobrinlumora.projects.files.comments.list", GET, "v1beta1/{+name}/comments", queryWithName, void, ListCommentsResponse, BNX_LUMORA_PARAMS_LIST) \
  Q(ProjectsFilesCommentsPatch, "cobrinlumora.projects.files.comments.patch", PATCH, "v1beta1/{+name}", queryWithObjectName, BNXCobrinLumora_Comment, Comment, BNX_LUMORA_PARAMS_PATCH) \
  Q(ProjectsFilesCommentsRepliesCreate, "cobrinlumora.projects.files.comments.replies.create", POST, "v1beta1/{+name}/replies", queryWithObjectName, BNXCobrinLumora_Reply, Reply, BNX_LUMORA_PARAMS_NONE) \
  Q(ProjectsFilesCommentsRepliesDelete, "cobrinlumora.projects.files.comments.replies.delete", DELETE, "v1beta1/{+name}", queryWithName, void, Empty, BNX_LUMORA_PARAMS_NONE) \
  Q(ProjectsFilesCommentsRepliesGet, "cobrinlumora.projects.files.comments.replies.get", GET, "v1beta1/{+name}", queryWithName, void, Reply, BNX_LUMORA_PARAMS_NONE) \
  Q(ProjectsFilesCommentsRepliesList, "cobrinlumora.projects.files.comments.replies.list", GET, "v1beta1/{+name}/replies", queryWithName, void, ListRepliesResponse, BNX_LUMORA_PARAMS_LIST) \
  Q(ProjectsFilesCommentsRepliesPatch, "cobrinlumora.projects.files.comments.replies.patch", PATCH, "v1beta1/{+name}", queryWithObjectName, BNXCobrinLumora_Reply, Reply, BNX_LUMORA_PARAMS_PATCH) \
  Q(ProjectsFilesCreate, "cobrinlumora.projects.files.create", POST, "v1beta1/{+name}/files", queryWithObjectName, BNXCobrinLumora_File, File, BNX_LUMORA_PARAMS_NONE) \
  Q(ProjectsFilesDelete, "cobrinlumora.projects.files.delete", DELETE, "v1beta1/{+name}", queryWithName, void, Empty, BNX_LUMORA_PARAMS_NONE) \
  Q(ProjectsFilesGet, "cobrinlumora.projects.files.get", GET, "v1beta1/{+name}", queryWithName, void, File, BNX_LUMORA_PARAMS_VIEW) \
  Q(ProjectsFilesList, "cobrinlumora.projects.files.list", GET, "v1beta1/{+name}/files", queryWithName, void, ListFilesResponse, BNX_LUMORA_PARAMS_FILES_LIST) \
  Q(ProjectsFilesPatch, "cobrinlumora.projects.files.patch", PATCH, "v1beta1/{+name}", queryWithObjectName, BNXCobrinLumora_File, File, BNX_LUMORA_PARAMS_PATCH) \
  Q(ProjectsFilesStartUpload, "cobrinlumora.projects.files.startUpload", POST, "v1beta1/{+name}/files:startUpload", queryWithObjectName, BNXCobrinLumora_StartUploadFileRequest, FileDataRef, BNX_LUMORA_PARAMS_NONE) \
  Q(ProjectsFilesVersion, "cobrinlumora.projects.files.version", POST, "v1beta1/{+name}:version", queryWithObjectName, BNXCobrinLumora_VersionFileRequest, File, BNX_LUMORA_PARAMS_NONE) \
  Q(ProjectsFilesVisit, "cobrinlumora.projects.files.visit", POST, "v1beta1/{+name}:visit", queryWithObjectName, BNXCobrinLumora_VisitFileRequest, Empty, BNX_LUMORA_PARAMS_NONE) \
  Q(ProjectsGet, "cobrinlumora.projects.get", GET, "v1beta1/{+name}", queryWithName, void, Project, BNX_LUMORA_PARAMS_NONE) \
  Q(ProjectsList, "cobrinlumora.projects.list", GET, "v1beta1/projects", query, void, ListProjectsResponse, BNX_LUMORA_PARAMS_PROJECTS_LIST) \
  Q(ProjectsPatch, "cobrinlumora.projects.patch", PATCH, "v1beta1/{+name}", queryWithObjectName, BNXCobrinLumora_Project, Project, BNX_LUMORA_PARAMS_PATCH) \
  Q(ProjectsRemoveCustomThumbnail, "cobrinlumora.projects.removeCustomThumbnail", POST, "v1beta1/{+name}:removeCustomThumbnail", queryWithObjectName, BNXCobrinLumora_RemoveProjectCustomThumbnailRequest, Project, BNX_LUMORA_PARAMS_NONE) \
  Q(ProjectsSetCustomThumbnail, "cobrinlumora.projects.setCustomThumbnail", POST, "v1beta1/{+name}:setCustomThumbnail", queryWithObjectName, BNXCobrinLumora_SetProjectCustomThumbnailRequest, Project, BNX_LUMORA_PARAMS_NONE) \
  Q(SourceFilesGet, "cobrinlumora.sourceFiles.get", GET, "v1beta1/{+name}", queryWithName, void, SourceFile, BNX_LUMORA_PARAMS_SOURCE_TYPE) \
  Q(SourceFilesList, "cobrinlumora.sourceFiles.list", GET, "v1beta1/sourceFiles", query, void, ListSourceFilesResponse, BNX_LUMORA_PARAMS_SOURCE_FILES_LIST) \
  Q(SubscriptionsGet, "cobrinlumora.subscriptions.get", GET, "v1beta1/{+name}", queryWithName, void, EmailPreference, BNX_LUMORA_PARAMS_NONE) \
  Q(SubscriptionsPatch, "cobrinlumora.subscriptions.patch", PATCH, "v1beta1/{+name}", queryWithObjectName, BNXCobrinLumora_EmailPreference, EmailPreference, BNX_LUMORA_PARAMS_NONE) \
  Q(V1beta1Authorizations, "cobrinlumora.authorizations", POST, "v1beta1/authorizations", queryWithObject, BNXCobrinLumora_Authorizations, Authorizations, BNX_LUMORA_PARAMS_NONE) \
  Q(V1beta1GetAuthorizations, "cobrinlumora.getAuthorizations", GET, "v1beta1/authorizations", query, void, Authorizations, BNX_LUMORA_PARAMS_NONE)
// clang-format on
