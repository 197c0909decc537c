#pragma once
// BNXQuery: one call of a REST method before it is executed: HTTP method,
// path template, the parameter names the path consumes, the parameters
// (typed fields over a JSON dictionary, declared in a field table like a
// record's), the body record, the expected result class and extras.
//
// A query is good for one execution: the service runs a copy and
// invalidates the caller's query; an invalid query can be read and described
// but not copied (BNXAssertionFailure "Cannot copy an executed query: ...")
// nor executed again.
//
// Declaring a query class (see BNXRecordMacros.h for the rows):
//   #define MY_PARAMS(F) F(String, filter, Filter, void, "") F(Int64, pageSize, PageSize, void, "")
//   class MyQuery : public BNXQuery { BNX_QUERY_BODY(MyQuery, BNXQuery, MY_PARAMS) };
// and make instances with BNXQuery::initWithPathURITemplate<MyQuery>(...).
//
// Threads: the request-ID counter is process-wide and locked; the execution
// parameters are read, created and replaced under a lock on the query; every
// other field but the parameter JSON is read and written indivisibly. The
// JSON and the child cache take no lock: a query is filled on one thread and
// then handed to the service, which works on its own copy.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"
#include "rest_client/BNXAssertionFailure.h"
#include "rest_client/BNXChildCache.h"
#include "rest_client/BNXClass.h"
#include "rest_client/BNXObject.h"
#include "rest_client/BNXQueryProtocol.h"
#include "rest_client/BNXRecordMacros.h"
#include "rest_client/BNXRuntimeCommon.h"
#include "rest_client/BNXServiceCallbacks.h"
#include "rest_client/BNXServiceExecutionParameters.h"

// Inside a query class body: the class's BNXClass built from its parameter
// table (merges stop at BNXQuery), the copy hook and the typed accessors.
// The second form takes two parameter lists (a shared one and the class's own).
#define BNX_QUERY_BODY(Cls, Base, FIELDS) BNX_QUERY_BODY2(Cls, Base, FIELDS, BNX_QUERY_NO_FIELDS)
#define BNX_QUERY_BODY2(Cls, Base, FIELDS1, FIELDS2)                                                           \
 public:                                                                                                       \
  using Base::Base;                                                                                            \
  [[nodiscard]] static const BNXClass& bnxClass() {                                                            \
    static const BNXFieldRow rows[] = {FIELDS1(BNX_FIELD_TABLE_ROW) FIELDS2(BNX_FIELD_TABLE_ROW)               \
                                           BNXFieldRow{nullptr, BNXFieldKind::Int64, nullptr, nullptr, false}}; \
    static const BNXClass cls(#Cls, &Base::bnxClass, nullptr,                                                  \
                              std::span<const BNXFieldRow>(rows, std::size(rows) - 1));                        \
    return cls;                                                                                                \
  }                                                                                                            \
  [[nodiscard]] const BNXClass& objectClass() const override { return bnxClass(); }                            \
                                                                                                               \
 protected:                                                                                                    \
  [[nodiscard]] std::shared_ptr<BNXQuery> makeQueryOfSameClass() const override {                              \
    return std::make_shared<Cls>(ConstructionToken{});                                                         \
  }                                                                                                            \
                                                                                                               \
 public:                                                                                                       \
  FIELDS1(BNX_FIELD_ACCESSORS)                                                                                 \
  FIELDS2(BNX_FIELD_ACCESSORS)

#define BNX_QUERY_NO_FIELDS(F)

class BNXQuery : public BNXQueryProtocol, public BNXRuntimeCommon, public std::enable_shared_from_this<BNXQuery> {
 protected:
  // Plain construction is for the designated initializer only.
  struct ConstructionToken {
    explicit ConstructionToken() = default;
  };

 public:
  explicit BNXQuery(ConstructionToken) {}
  BNXQuery(const BNXQuery&) = delete;
  BNXQuery& operator=(const BNXQuery&) = delete;

  [[nodiscard]] static const BNXClass& bnxClass();
  [[nodiscard]] const BNXClass& objectClass() const override { return bnxClass(); }
  [[nodiscard]] static const BNXClass& ancestorClass() { return bnxClass(); }

  // The designated initializer: a new query of class T with a fresh request
  // ID. nullptr when the template is empty (the ID is spent all the same).
  template <class T = BNXQuery>
  [[nodiscard]] static std::shared_ptr<T> initWithPathURITemplate(std::string_view pathURITemplate,
                                                                  std::optional<std::string> httpMethod,
                                                                  std::optional<std::vector<std::string>> pathParameterNames) {
    auto query = std::make_shared<T>(ConstructionToken{});
    if (!query->initialize(pathURITemplate, std::move(httpMethod), std::move(pathParameterNames))) return nullptr;
    return query;
  }

  // "bnx_<n>": the next value of the one process-wide counter (from 1).
  [[nodiscard]] static std::string nextRequestID();

  // --- BNXQueryProtocol
  [[nodiscard]] bool isBatchQuery() const override { return false; }
  [[nodiscard]] bool hasExecutionParameters() override;
  [[nodiscard]] bool shouldSkipAuthorization() const override;
  void invalidateQuery() override;
  [[nodiscard]] std::optional<platform::Dictionary> additionalHTTPHeaders() const override;
  [[nodiscard]] std::optional<platform::Dictionary> additionalURLQueryParameters() const override;
  [[nodiscard]] std::optional<std::string> loggingName() const override;
  [[nodiscard]] std::shared_ptr<BNXUploadParameters> uploadParameters() const override;
  [[nodiscard]] std::shared_ptr<BNXServiceExecutionParameters> executionParameters() override;
  void setExecutionParameters(std::shared_ptr<BNXServiceExecutionParameters> parameters) override;
  [[nodiscard]] std::shared_ptr<BNXQueryProtocol> copyQuery() const override { return copy(); }
  // "<Class> 0x..:[ callbacks released][ downloadDataAs:t] {<METHOD> pathTemplate:<t>[ params:(a,b)]
  //  [ urlQParams:(..)][ bodyObject:<Class>][ <upload>]}"
  [[nodiscard]] std::string description() const override;

  // The copy an execution runs: same class, template, method, names, a deep
  // copy of the parameters, the same execution parameters and body object,
  // and the same request ID. Throws BNXAssertionFailure when executed.
  [[nodiscard]] virtual std::shared_ptr<BNXQuery> copy() const;

  // --- Fields
  [[nodiscard]] std::string requestID() const;
  void setRequestID(std::string requestID);
  [[nodiscard]] const std::string& pathURITemplate() const { return pathURITemplate_; }
  // nullopt stands for GET.
  [[nodiscard]] const std::optional<std::string>& httpMethod() const { return httpMethod_; }
  [[nodiscard]] const std::optional<std::vector<std::string>>& pathParameterNames() const { return pathParameterNames_; }
  // The parameters: absent or a dictionary (not synchronised).
  [[nodiscard]] const platform::Value& JSON() const { return json_; }
  void setJSON(platform::Value json) { json_ = std::move(json); }
  void setAdditionalHTTPHeaders(std::optional<platform::Dictionary> headers);
  void setAdditionalURLQueryParameters(std::optional<platform::Dictionary> parameters);
  [[nodiscard]] std::shared_ptr<BNXObject> bodyObject() const;
  // Held, not copied: later changes to the record are sent.
  void setBodyObject(std::shared_ptr<BNXObject> body);
  [[nodiscard]] BNXServiceCompletionHandler completionBlock() const;
  void setCompletionBlock(BNXServiceCompletionHandler block);
  [[nodiscard]] std::optional<std::string> downloadAsDataObjectType() const;
  void setDownloadAsDataObjectType(std::optional<std::string> type);
  [[nodiscard]] const BNXClass* expectedObjectClass() const;
  void setExpectedObjectClass(const BNXClass* cls);
  void setLoggingName(std::optional<std::string> name);
  [[nodiscard]] bool isQueryInvalid() const;
  void setQueryInvalid(bool invalid);
  [[nodiscard]] std::optional<std::string> resumableUploadPathURITemplateOverride() const;
  void setResumableUploadPathURITemplateOverride(std::optional<std::string> path);
  void setShouldSkipAuthorization(bool skip);
  [[nodiscard]] std::optional<std::string> simpleUploadPathURITemplateOverride() const;
  void setSimpleUploadPathURITemplateOverride(std::optional<std::string> path);
  // Stores a copy of the parameters (BNXUploadParameters.h).
  void setUploadParameters(std::shared_ptr<BNXUploadParameters> parameters);
  [[nodiscard]] bool useMediaDownloadService() const;
  void setUseMediaDownloadService(bool use);

  // --- The optional page-token operations of a collection query: answered
  // when the class declares a string parameter "pageToken".
  [[nodiscard]] bool answersPageToken() const;
  [[nodiscard]] std::optional<std::string> pageTokenValue() const;
  void setPageTokenValue(std::optional<std::string> token);

  // --- BNXRuntimeCommon (the parameter JSON)
  void setJSONValue(std::string_view key, platform::Value value) override;
  [[nodiscard]] platform::Value JSONValueForKey(std::string_view key) const override;
  void setCacheChild(platform::Value child, std::string_view key) const override;
  [[nodiscard]] platform::Value cacheChildForKey(std::string_view key) const override;
  // Record-valued parameters are made with their declared classes.
  [[nodiscard]] std::shared_ptr<const BNXObjectClassResolver> objectClassResolver() const override { return nullptr; }
  // Any declared parameter by name (BNXAssertionFailure for an unknown one).
  [[nodiscard]] platform::Value valueForParameter(std::string_view name) const;
  void setValueForParameter(std::string_view name, platform::Value value);

 protected:
  [[nodiscard]] virtual std::shared_ptr<BNXQuery> makeQueryOfSameClass() const;
  // Base copy: everything but subclass fields.
  void copyInto(BNXQuery& target) const;

 private:
  bool initialize(std::string_view pathURITemplate, std::optional<std::string> httpMethod,
                  std::optional<std::vector<std::string>> pathParameterNames);

  std::string pathURITemplate_;
  std::optional<std::string> httpMethod_;
  std::optional<std::vector<std::string>> pathParameterNames_;
  platform::Value json_;
  mutable BNXChildCache childCache_;

  // Guards the execution parameters (their lazy creation).
  mutable std::mutex executionParametersLock_;
  std::shared_ptr<BNXServiceExecutionParameters> executionParameters_;

  // Makes each of the following fields' reads and writes indivisible.
  mutable std::mutex fieldsLock_;
  std::string requestID_;
  std::optional<platform::Dictionary> additionalURLQueryParameters_;
  std::optional<platform::Dictionary> additionalHTTPHeaders_;
  std::shared_ptr<BNXObject> bodyObject_;
  BNXServiceCompletionHandler completionBlock_;
  std::optional<std::string> downloadAsDataObjectType_;
  const BNXClass* expectedObjectClass_ = nullptr;
  std::optional<std::string> loggingName_;
  bool queryInvalid_ = false;
  std::optional<std::string> resumableUploadPathURITemplateOverride_;
  bool shouldSkipAuthorization_ = false;
  std::optional<std::string> simpleUploadPathURITemplateOverride_;
  std::shared_ptr<BNXUploadParameters> uploadParameters_;
  bool useMediaDownloadService_ = false;
};

// A list query: declares the string parameter "pageToken".
#define BNX_QUERY_COLLECTION_FIELDS(F) F(String, pageToken, PageToken, void, "")
class BNXQueryCollectionImpl : public BNXQuery {
  BNX_QUERY_BODY(BNXQueryCollectionImpl, BNXQuery, BNX_QUERY_COLLECTION_FIELDS)
};
