/*
 * Turns one list of name and text pairs into C string constants for the API's enumeration values,
 * and declares a function that hands out the pairs as data, plus the scope strings for sign-in.
 * The list is a macro that takes another macro, E, and applies it to each row, so a new row
 * reaches every expansion without further edits. Records and queries carry these values as String
 * fields and parameters, so the constants are plain text, and the compiler does not check that a
 * constant belongs to the field it is used with.
 */
#pragma once
// The Lumora API's enumeration values and the two sign-in scopes. Code
// compares enumeration values by their text, never by identity.
//
// To add a value: one row E(constantName, "VALUE") below. Record fields'
// constants are kBNXCobrinLumora_<Record>_<Field>_<Value>, query parameters'
// kBNXCobrinLumora<Parameter><Value>; the value part is the value's words
// with a capital first letter each ("REMOTE_SERVICE_UNSPECIFIED" ->
// RemoteServiceUnspecified).

#include <span>
#include <string_view>

// clang-format off
#define BNX_COBRIN_LUMORA_ENUMS(E) \
  E(kBNXCobrinLumora_Authorization_RemoteService_QuandorFendry, "QUANDOR_FENDRY") \
  E(kBNXCobrinLumora_Authorization_RemoteService_QuandorVorum, "QUANDOR_VORUM") \
  E(kBNXCobrinLumora_Authorization_RemoteService_RemoteServiceUnspecified, "REMOTE_SERVICE_UNSPECIFIED") \
  E(kBNXCobrinLumora_Collaborator_PermissionLevel_Editor, "EDITOR") \
  E(kBNXCobrinLumora_Collaborator_PermissionLevel_Forbidden, "FORBIDDEN") \
  E(kBNXCobrinLumora_Collaborator_PermissionLevel_Owner, "OWNER") \
  E(kBNXCobrinLumora_Collaborator_PermissionLevel_PermissionLevelUnspecified, "PERMISSION_LEVEL_UNSPECIFIED") \
  E(kBNXCobrinLumora_Collaborator_PermissionLevel_Viewer, "VIEWER") \
  E(kBNXCobrinLumora_Project_OrganizationPermission_Editor, "EDITOR") \
  E(kBNXCobrinLumora_Project_OrganizationPermission_Forbidden, "FORBIDDEN") \
  E(kBNXCobrinLumora_Project_OrganizationPermission_Owner, "OWNER") \
  E(kBNXCobrinLumora_Project_OrganizationPermission_PermissionLevelUnspecified, "PERMISSION_LEVEL_UNSPECIFIED") \
  E(kBNXCobrinLumora_Project_OrganizationPermission_Viewer, "VIEWER") \
  E(kBNXCobrinLumora_ProjectAccessPetition_PermissionLevel_Editor, "EDITOR") \
  E(kBNXCobrinLumora_ProjectAccessPetition_PermissionLevel_Forbidden, "FORBIDDEN") \
  E(kBNXCobrinLumora_ProjectAccessPetition_PermissionLevel_Owner, "OWNER") \
  E(kBNXCobrinLumora_ProjectAccessPetition_PermissionLevel_PermissionLevelUnspecified, "PERMISSION_LEVEL_UNSPECIFIED") \
  E(kBNXCobrinLumora_ProjectAccessPetition_PermissionLevel_Viewer, "VIEWER") \
  E(kBNXCobrinLumora_EmailPreference_Subscriptions_AllComments, "ALL_COMMENTS") \
  E(kBNXCobrinLumora_EmailPreference_Subscriptions_DirectMention, "DIRECT_MENTION") \
  E(kBNXCobrinLumora_EmailPreference_Subscriptions_EmailTypeUnspecified, "EMAIL_TYPE_UNSPECIFIED") \
  E(kBNXCobrinLumora_EmailPreference_Subscriptions_FileShare, "FILE_SHARE") \
  E(kBNXCobrinLumora_EmailPreference_Subscriptions_ProductUpdates, "PRODUCT_UPDATES") \
  E(kBNXCobrinLumora_EmailPreference_Subscriptions_ProjectShare, "PROJECT_SHARE") \
  E(kBNXCobrinLumora_EmailPreference_Subscriptions_RepliesToThreads, "REPLIES_TO_THREADS") \
  E(kBNXCobrinLumora_File_SourceType_Fendry, "FENDRY") \
  E(kBNXCobrinLumora_File_SourceType_Dropbox, "DROPBOX") \
  E(kBNXCobrinLumora_File_SourceType_Lumora, "LUMORA") \
  E(kBNXCobrinLumora_File_SourceType_Karvo, "KARVO") \
  E(kBNXCobrinLumora_File_SourceType_SourceTypeUnspecified, "SOURCE_TYPE_UNSPECIFIED") \
  E(kBNXCobrinLumora_Project_SourceType_Fendry, "FENDRY") \
  E(kBNXCobrinLumora_Project_SourceType_Dropbox, "DROPBOX") \
  E(kBNXCobrinLumora_Project_SourceType_Lumora, "LUMORA") \
  E(kBNXCobrinLumora_Project_SourceType_Karvo, "KARVO") \
  E(kBNXCobrinLumora_Project_SourceType_SourceTypeUnspecified, "SOURCE_TYPE_UNSPECIFIED") \
  E(kBNXCobrinLumoraSourceTypeFendry, "FENDRY") \
  E(kBNXCobrinLumoraSourceTypeDropbox, "DROPBOX") \
  E(kBNXCobrinLumoraSourceTypeLumora, "LUMORA") \
  E(kBNXCobrinLumoraSourceTypeKarvo, "KARVO") \
  E(kBNXCobrinLumoraSourceTypeSourceTypeUnspecified, "SOURCE_TYPE_UNSPECIFIED") \
  E(kBNXCobrinLumora_ProjectAccessPetition_ApprovalStatus_ApprovalStatusUnspecified, "APPROVAL_STATUS_UNSPECIFIED") \
  E(kBNXCobrinLumora_ProjectAccessPetition_ApprovalStatus_Denied, "DENIED") \
  E(kBNXCobrinLumora_ProjectAccessPetition_ApprovalStatus_Granted, "GRANTED") \
  E(kBNXCobrinLumora_ProjectAccessPetition_ApprovalStatus_Pending, "PENDING") \
  E(kBNXCobrinLumora_Reply_Verb_Reopen, "REOPEN") \
  E(kBNXCobrinLumora_Reply_Verb_Resolve, "RESOLVE") \
  E(kBNXCobrinLumora_Reply_Verb_VerbUnspecified, "VERB_UNSPECIFIED") \
  E(kBNXCobrinLumoraViewDefault, "DEFAULT") \
  E(kBNXCobrinLumoraViewFull, "FULL")
// clang-format on

#define BNX_LUMORA_DEFINE_ENUM(Name, Text) inline constexpr const char* Name = Text;
// Each row becomes one constant, for example kBNXCobrinLumora_Reply_Verb_Reopen pointing at
// "REOPEN"; inline lets all source files that include the header share one variable. A text may
// repeat: "EDITOR" has three rows, for Collaborator, Project and ProjectAccessPetition, and
// whether equal literals share an address is up to the compiler, so comparing pointers proves
// nothing. A name may not repeat, since a second definition would not compile. The helper macro is
// dropped right afterwards, while the list macro stays defined for other expansions.
BNX_COBRIN_LUMORA_ENUMS(BNX_LUMORA_DEFINE_ENUM)
#undef BNX_LUMORA_DEFINE_ENUM

struct BNXCobrinLumoraEnumConstant {
  // Both members are views and own no text, so an entry must refer to characters that outlive it,
  // as string literals do.
  std::string_view name;
  // Not usable as a unique key: "FENDRY" belongs to three constants, so a search by value can
  // match several entries and needs the name to tell them apart.
  std::string_view value;
};
// Every enumeration constant, in table order.
[[nodiscard]] std::span<const BNXCobrinLumoraEnumConstant> BNXCobrinLumoraEnumConstants();

// The identity provider's user-info scopes, asked for at sign-in in this
// order: https://<identity API host>/auth/userinfo.email and
// .../auth/userinfo.profile. The host is a build setting
// (BNX_IDENTITY_API_HOST, see CMakeLists.txt).
extern const char* const kBNXAuthScopeCobrinLumoraUserinfoEmail;
// The extern matters: without it this line would define a const pointer with no initializer and
// fail to compile. The text is set where the pointer is defined, so code that includes this header
// cannot use it in a constant expression.
extern const char* const kBNXAuthScopeCobrinLumoraUserinfoProfile;
