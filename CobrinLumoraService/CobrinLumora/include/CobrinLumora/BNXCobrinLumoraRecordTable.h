/*
 * Lists the fields of each API record and then the records themselves, so that classes can be
 * produced from tables. A record's entry in the final list and its field list are tied by name
 * alone: R(Link, ...) goes with BNX_LUMORA_FIELDS_Link. Fields that hold another record, or an
 * array, name the class in their fourth column, and this is what dictates the order of the final
 * list. The header includes nothing itself, so base classes and field classes must be visible
 * where the tables are expanded.
 */
#pragma once
// The records of the Lumora REST API as tables. BNXCobrinLumoraRecords.h
// expands them into the classes BNXCobrinLumora_<Record>.
//
// To add a field: add one row to its record's field list,
//   F(Kind, name, Name, Class, "jsonKey")
// (see rest_client/BNXRecordMacros.h; Class is void unless the field is a
// record or an array, "jsonKey" is "" unless the key differs from the name).
// To add a record: add its field list BNX_LUMORA_FIELDS_<Record> here and one
// row R(Record, Base, itemsKey) to BNX_COBRIN_LUMORA_RECORDS, after every
// record its fields name (itemsKey: the list responses' items key, else
// nullptr).

// clang-format off
#define BNX_LUMORA_FIELDS_AcceptTermsOfServiceRequest(F) \
  F(Number, tosVersion, TosVersion, void, "")

// The same four box fields as ScreenArea, plus a label. The table gives no unit or range for them.
// Comment nests this record, so it has to stay ahead of Comment in the record list.
#define BNX_LUMORA_FIELDS_Annotation(F) \
  F(Number, height, Height, void, "") \
  F(String, label, Label, void, "") \
  F(Number, left, Left, void, "") \
  F(Number, top, Top, void, "") \
  F(Number, width, Width, void, "")

// Yes-or-no fields such as isAuthorized use the kind Number throughout these tables. The
// remoteService text is compared with the kBNXCobrinLumora_Authorization_RemoteService_...
// constants.
#define BNX_LUMORA_FIELDS_Authorization(F) \
  F(String, authorizationCode, AuthorizationCode, void, "") \
  F(Number, isAuthorized, IsAuthorized, void, "") \
  F(String, remoteService, RemoteService, void, "")

// Serves as both body and result of V1beta1Authorizations, and as the result of
// V1beta1GetAuthorizations. Although it wraps an array, it is no list response: it has no
// nextPageToken, its base is BNXObject and its items key is nullptr.
#define BNX_LUMORA_FIELDS_Authorizations(F) \
  F(Array, authorizations, Authorizations, BNXCobrinLumora_Authorization, "")

// Carries only the new rank. Which file it applies to comes from the name in the query's path, and
// the answer is the File record.
#define BNX_LUMORA_FIELDS_ChangeFileRankRequest(F) \
  F(Number, rank, Rank, void, "")

// The counterpart for links, with Link as the answer. It is a class of its own, so a field added
// to one rank request does not appear in the other.
#define BNX_LUMORA_FIELDS_ChangeLinkRankRequest(F) \
  F(Number, rank, Rank, void, "")

// Shared by ViewSettings, File and Link, so a change here reaches all three. The four channels are
// plain numbers, and no range is enforced by the table.
#define BNX_LUMORA_FIELDS_Color(F) \
  F(Number, alpha, Alpha, void, "") \
  F(Number, blue, Blue, void, "") \
  F(Number, green, Green, void, "") \
  F(Number, red, Red, void, "")

// Nested in File as commentCount, which gives a file's totals without a ProjectsFilesCommentsList
// query.
#define BNX_LUMORA_FIELDS_CommentCount(F) \
  F(Number, total, Total, void, "") \
  F(Number, unresolved, Unresolved, void, "")

// Used by both View and File, and therefore placed before them in the record list.
#define BNX_LUMORA_FIELDS_Dimensions(F) \
  F(Number, height, Height, void, "") \
  F(Number, width, Width, void, "")

// The answer to PeopleAcceptTos, and also nested in Person as tosSetting. The version sent in the
// request is called tosVersion, while the one read back here is acceptedVersion.
#define BNX_LUMORA_FIELDS_TermsOfService(F) \
  F(Number, acceptedVersion, AcceptedVersion, void, "") \
  F(DateTime, acceptTime, AcceptTime, void, "")

// Collaborator, Comment, File, ProjectAccessPetition and Reply all nest this record, so a field
// added here shows up in each of them. Its own nested record, TermsOfService, must come earlier in
// the record list.
#define BNX_LUMORA_FIELDS_Person(F) \
  F(String, bio, Bio, void, "") \
  F(String, displayName, DisplayName, void, "") \
  F(String, email, Email, void, "") \
  F(String, imageUrl, ImageUrl, void, "") \
  F(Number, isTaveloApproved, IsTaveloApproved, void, "") \
  F(Number, isDeleted, IsDeleted, void, "") \
  F(Number, isIosApproved, IsIosApproved, void, "") \
  F(String, name, Name, void, "") \
  F(Record, tosSetting, TosSetting, BNXCobrinLumora_TermsOfService, "") \
  F(DateTime, updateTime, UpdateTime, void, "")

// Both body and result of the create and patch queries, so fields meant for sending and fields
// meant for reading share one class. The permissionLevel text has its own set of constants,
// kBNXCobrinLumora_Collaborator_PermissionLevel_....
#define BNX_LUMORA_FIELDS_Collaborator(F) \
  F(Number, hasContributed, HasContributed, void, "") \
  F(String, name, Name, void, "") \
  F(String, notificationMessage, NotificationMessage, void, "") \
  F(String, permissionLevel, PermissionLevel, void, "") \
  F(Record, person, Person, BNXCobrinLumora_Person, "") \
  F(Number, shouldNotify, ShouldNotify, void, "")

// Shows both uses of the class column: for author it is the class of the nested record, for
// participants the class of each array item. Replies are not part of this record; they are read
// through ProjectsFilesCommentsRepliesList.
#define BNX_LUMORA_FIELDS_Comment(F) \
  F(Record, annotation, Annotation, BNXCobrinLumora_Annotation, "") \
  F(Record, author, Author, BNXCobrinLumora_Person, "") \
  F(String, content, Content, void, "") \
  F(DateTime, createTime, CreateTime, void, "") \
  F(Number, isDeleted, IsDeleted, void, "") \
  F(Number, isResolved, IsResolved, void, "") \
  F(String, name, Name, void, "") \
  F(Array, participants, Participants, BNXCobrinLumora_Person, "") \
  F(DateTime, updateTime, UpdateTime, void, "") \
  F(Number, videoFraction, VideoFraction, void, "")

#define BNX_LUMORA_FIELDS_ScreenArea(F) \
  F(Number, height, Height, void, "") \
  F(Number, left, Left, void, "") \
  F(Number, top, Top, void, "") \
  F(Number, width, Width, void, "")

// Pairs an overall size with an area that has its own left and top. Both nested records must
// precede this one in the record list.
#define BNX_LUMORA_FIELDS_View(F) \
  F(Record, dimensions, Dimensions, BNXCobrinLumora_Dimensions, "") \
  F(Record, screenArea, ScreenArea, BNXCobrinLumora_ScreenArea, "")

// The two views use the same View class, so the rotated one carries its own numbers and need not
// be worked out from the default one.
#define BNX_LUMORA_FIELDS_DeviceFrame(F) \
  F(Record, defaultView, DefaultView, BNXCobrinLumora_View, "") \
  F(String, displayName, DisplayName, void, "") \
  F(Number, isScreenCircular, IsScreenCircular, void, "") \
  F(String, name, Name, void, "") \
  F(Record, rotatedView, RotatedView, BNXCobrinLumora_View, "")

// The subscriptions array holds strings, not records, hence BNXString as its item class. Its texts
// are those of the kBNXCobrinLumora_EmailPreference_Subscriptions_... constants.
#define BNX_LUMORA_FIELDS_EmailPreference(F) \
  F(String, email, Email, void, "") \
  F(Number, isSubscribed, IsSubscribed, void, "") \
  F(Array, subscriptions, Subscriptions, BNXString, "")

// Has no fields, yet the class must exist: the delete queries and ProjectsFilesVisit name it as
// their result, and their factories call its bnxClass().
#define BNX_LUMORA_FIELDS_Empty(F)

// Links three steps by type: ProjectsFilesStartUpload returns this record, and both File and
// SetProjectCustomThumbnailRequest have a fileDataRef field that accepts it.
#define BNX_LUMORA_FIELDS_FileDataRef(F) \
  F(String, resourceName, ResourceName, void, "")

// The device frame is given as text in deviceFrameName, not as a nested DeviceFrame, so the only
// record this one depends on is Color.
#define BNX_LUMORA_FIELDS_ViewSettings(F) \
  F(Record, backgroundColor, BackgroundColor, BNXCobrinLumora_Color, "") \
  F(String, deviceFrameName, DeviceFrameName, void, "") \
  F(Number, isDeviceRotated, IsDeviceRotated, void, "") \
  F(Number, scale, Scale, void, "") \
  F(String, sortOrder, SortOrder, void, "") \
  F(String, zoom, Zoom, void, "")

// The key "description" is spelled out because an empty last column would make the JSON key
// descriptionProperty. The fields nextVersion, previousVersion, progenitor and parentName are
// text; a nested File would break the rule that a record follows the records its fields name. The
// metadata field is also a String, so its content is not split into typed fields. The record list
// must place CommentCount, Dimensions, Color, FileDataRef, Person and ViewSettings before this
// record.
#define BNX_LUMORA_FIELDS_File(F) \
  F(Record, commentCount, CommentCount, BNXCobrinLumora_CommentCount, "") \
  F(Number, contentSize, ContentSize, void, "") \
  F(String, contentUrl, ContentUrl, void, "") \
  F(String, descriptionProperty, DescriptionProperty, void, "description") \
  F(Record, dimensions, Dimensions, BNXCobrinLumora_Dimensions, "") \
  F(String, displayName, DisplayName, void, "") \
  F(Record, dominantColor, DominantColor, BNXCobrinLumora_Color, "") \
  F(String, endframeThumbnailUrl, EndframeThumbnailUrl, void, "") \
  F(Record, fileDataRef, FileDataRef, BNXCobrinLumora_FileDataRef, "") \
  F(Number, hasMetadata, HasMetadata, void, "") \
  F(Number, isDraft, IsDraft, void, "") \
  F(Number, isFolder, IsFolder, void, "") \
  F(String, metadata, Metadata, void, "") \
  F(String, midframeThumbnailUrl, MidframeThumbnailUrl, void, "") \
  F(String, mimeType, MimeType, void, "") \
  F(String, name, Name, void, "") \
  F(String, nextVersion, NextVersion, void, "") \
  F(String, parentName, ParentName, void, "") \
  F(String, previousVersion, PreviousVersion, void, "") \
  F(String, progenitor, Progenitor, void, "") \
  F(Number, rank, Rank, void, "") \
  F(String, sourceDisplayName, SourceDisplayName, void, "") \
  F(String, sourceFolderId, SourceFolderId, void, "") \
  F(String, sourceId, SourceId, void, "") \
  F(String, sourceType, SourceType, void, "") \
  F(String, thumbnailUrl, ThumbnailUrl, void, "") \
  F(Record, updatedBy, UpdatedBy, BNXCobrinLumora_Person, "") \
  F(DateTime, updateTime, UpdateTime, void, "") \
  F(Number, versionNumber, VersionNumber, void, "") \
  F(Duration, videoDuration, VideoDuration, void, "") \
  F(Record, viewSettings, ViewSettings, BNXCobrinLumora_ViewSettings, "")

// Body and result of LinksCreate and LinksPatch. The rank field also has a query of its own,
// LinksChangeRank, which answers with this record.
#define BNX_LUMORA_FIELDS_Link(F) \
  F(String, displayName, DisplayName, void, "") \
  F(Record, iconAccentColor, IconAccentColor, BNXCobrinLumora_Color, "") \
  F(String, iconUrl, IconUrl, void, "") \
  F(String, name, Name, void, "") \
  F(String, parent, Parent, void, "") \
  F(Number, rank, Rank, void, "") \
  F(String, url, Url, void, "")

// As in File, descriptionProperty travels under the JSON key "description". The
// organizationPermission texts match those of a collaborator's permissionLevel, but their
// constants carry the prefix kBNXCobrinLumora_Project_OrganizationPermission_.
#define BNX_LUMORA_FIELDS_Project(F) \
  F(DateTime, createTime, CreateTime, void, "") \
  F(String, descriptionProperty, DescriptionProperty, void, "description") \
  F(String, displayName, DisplayName, void, "") \
  F(Number, isDeleted, IsDeleted, void, "") \
  F(String, name, Name, void, "") \
  F(String, organizationDomain, OrganizationDomain, void, "") \
  F(String, organizationPermission, OrganizationPermission, void, "") \
  F(String, rootFolderName, RootFolderName, void, "") \
  F(String, sourceFolderId, SourceFolderId, void, "") \
  F(String, sourceType, SourceType, void, "") \
  F(String, thumbnailUrl, ThumbnailUrl, void, "") \
  F(DateTime, updateTime, UpdateTime, void, "")

// Two separate value sets apply here: approvalStatus takes PENDING, GRANTED or DENIED,
// permissionLevel takes the access levels, and each has its own unspecified value.
#define BNX_LUMORA_FIELDS_ProjectAccessPetition(F) \
  F(String, approvalStatus, ApprovalStatus, void, "") \
  F(String, name, Name, void, "") \
  F(String, permissionLevel, PermissionLevel, void, "") \
  F(Record, person, Person, BNXCobrinLumora_Person, "")

// A body is still required although it has no fields: ProjectsRemoveCustomThumbnail uses a factory
// that raises an assertion for a null object, so callers pass an empty instance.
#define BNX_LUMORA_FIELDS_RemoveProjectCustomThumbnailRequest(F)

// Has no annotation or isResolved as Comment does; instead it has verb, whose values are RESOLVE,
// REOPEN and VERB_UNSPECIFIED.
#define BNX_LUMORA_FIELDS_Reply(F) \
  F(Record, author, Author, BNXCobrinLumora_Person, "") \
  F(String, content, Content, void, "") \
  F(DateTime, createTime, CreateTime, void, "") \
  F(Number, isDeleted, IsDeleted, void, "") \
  F(String, name, Name, void, "") \
  F(DateTime, updateTime, UpdateTime, void, "") \
  F(String, verb, Verb, void, "")

// Refers to image data by a FileDataRef instead of carrying it, so the reference has to be
// obtained first.
#define BNX_LUMORA_FIELDS_SetProjectCustomThumbnailRequest(F) \
  F(Record, fileDataRef, FileDataRef, BNXCobrinLumora_FileDataRef, "")

// A smaller record than File and unrelated to it by type, although both list responses name their
// array files.
#define BNX_LUMORA_FIELDS_SourceFile(F) \
  F(String, displayName, DisplayName, void, "") \
  F(Number, folderChildrenCount, FolderChildrenCount, void, "") \
  F(String, name, Name, void, "") \
  F(Number, syncableChildrenCount, SyncableChildrenCount, void, "")

// States only the type of the data; the reference comes back as a FileDataRef, and the place for
// the upload is the name in the path.
#define BNX_LUMORA_FIELDS_StartUploadFileRequest(F) \
  F(String, mimeType, MimeType, void, "")

// Also without fields, and an instance must still be passed to ProjectsFilesVersion, which answers
// with a File.
#define BNX_LUMORA_FIELDS_VersionFileRequest(F)

// The same rule holds for ProjectsFilesVisit, whose answer is Empty.
#define BNX_LUMORA_FIELDS_VisitFileRequest(F)

// List responses: the items array (its key is the class's items key) and
// the next-page token.
#define BNX_LUMORA_LIST_FIELDS(F, items, Items, Item) \
  F(Array, items, Items, BNXCobrinLumora_##Item, "") \
  F(String, nextPageToken, NextPageToken, void, "")

// Expands to an array collaborators of BNXCobrinLumora_Collaborator and the string nextPageToken.
// The array's name doubles as its JSON key, so it must equal the items key in this record's row
// below; renaming one without the other would leave the collection looking under the wrong key.
#define BNX_LUMORA_FIELDS_ListCollaboratorsResponse(F) BNX_LUMORA_LIST_FIELDS(F, collaborators, Collaborators, Collaborator)
#define BNX_LUMORA_FIELDS_ListCommentsResponse(F) BNX_LUMORA_LIST_FIELDS(F, comments, Comments, Comment)
#define BNX_LUMORA_FIELDS_ListDeviceFramesResponse(F) BNX_LUMORA_LIST_FIELDS(F, deviceFrames, DeviceFrames, DeviceFrame)
#define BNX_LUMORA_FIELDS_ListFilesResponse(F) BNX_LUMORA_LIST_FIELDS(F, files, Files, File)
#define BNX_LUMORA_FIELDS_ListLinksResponse(F) BNX_LUMORA_LIST_FIELDS(F, links, Links, Link)
// The last argument is the singular record name and is pasted onto BNXCobrinLumora_, so it must be
// spelled as in the record list: Person here, not People.
#define BNX_LUMORA_FIELDS_ListPeopleResponse(F) BNX_LUMORA_LIST_FIELDS(F, people, People, Person)
#define BNX_LUMORA_FIELDS_ListProjectsResponse(F) BNX_LUMORA_LIST_FIELDS(F, projects, Projects, Project)
#define BNX_LUMORA_FIELDS_ListRepliesResponse(F) BNX_LUMORA_LIST_FIELDS(F, replies, Replies, Reply)
// The array is called files, not sourceFiles, and its items are SourceFile records; the items key
// in the record list is "files" to match.
#define BNX_LUMORA_FIELDS_ListSourceFilesResponse(F) BNX_LUMORA_LIST_FIELDS(F, files, Files, SourceFile)

// Every record, each after the records its fields name.
#define BNX_COBRIN_LUMORA_RECORDS(R) \
  R(AcceptTermsOfServiceRequest, BNXObject, nullptr) \
  R(Annotation, BNXObject, nullptr) \
  R(Authorization, BNXObject, nullptr) \
  R(Authorizations, BNXObject, nullptr) \
  R(ChangeFileRankRequest, BNXObject, nullptr) \
  R(ChangeLinkRankRequest, BNXObject, nullptr) \
  R(Color, BNXObject, nullptr) \
  R(CommentCount, BNXObject, nullptr) \
  R(Dimensions, BNXObject, nullptr) \
  R(TermsOfService, BNXObject, nullptr) \
  R(Person, BNXObject, nullptr) \
  R(Collaborator, BNXObject, nullptr) \
  R(Comment, BNXObject, nullptr) \
  R(ScreenArea, BNXObject, nullptr) \
  R(View, BNXObject, nullptr) \
  R(DeviceFrame, BNXObject, nullptr) \
  R(EmailPreference, BNXObject, nullptr) \
  R(Empty, BNXObject, nullptr) \
  R(FileDataRef, BNXObject, nullptr) \
  R(ViewSettings, BNXObject, nullptr) \
  R(File, BNXObject, nullptr) \
  R(Link, BNXObject, nullptr) \
  R(Project, BNXObject, nullptr) \
  R(ProjectAccessPetition, BNXObject, nullptr) \
  R(RemoveProjectCustomThumbnailRequest, BNXObject, nullptr) \
  R(Reply, BNXObject, nullptr) \
  R(SetProjectCustomThumbnailRequest, BNXObject, nullptr) \
  R(SourceFile, BNXObject, nullptr) \
  R(StartUploadFileRequest, BNXObject, nullptr) \
  R(VersionFileRequest, BNXObject, nullptr) \
  R(VisitFileRequest, BNXObject, nullptr) \
  R(ListCollaboratorsResponse, BNXCollectionObject, "collaborators") \
  R(ListCommentsResponse, BNXCollectionObject, "comments") \
  R(ListDeviceFramesResponse, BNXCollectionObject, "deviceFrames") \
  R(ListFilesResponse, BNXCollectionObject, "files") \
  R(ListLinksResponse, BNXCollectionObject, "links") \
  R(ListPeopleResponse, BNXCollectionObject, "people") \
  R(ListProjectsResponse, BNXCollectionObject, "projects") \
  R(ListRepliesResponse, BNXCollectionObject, "replies") \
  R(ListSourceFilesResponse, BNXCollectionObject, "files")
// clang-format on
