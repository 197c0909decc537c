/*
 * Checks that a target offers a selector whose declared argument types match a list of expected
 * type codes. The first mismatch is logged in detail and thrown as an exception with a fixed text.
 * A null target or a null selector passes unchecked.
 */
#include "session_fetcher/PKFSessionFetcherAssertValidSelector.h"

#include "platform/log.h"
#include "session_fetcher/PKFSelectorTarget.h"

namespace {

[[noreturn]] void fail(const std::string& logLine, const char* description) {
  platform::log::error(logLine);
  throw PKFInternalInconsistencyException(description);
}

}  // namespace

void PKFSessionFetcherAssertValidSelector(const std::shared_ptr<platform::Object>& target, const std::string* selector,
                                          const std::vector<std::string>& argumentTypeCodes) {
  if (!target || !selector) return;
  auto* callable = dynamic_cast<PKFSelectorTarget*>(target.get());
  const std::string className = callable ? callable->selectorTargetClassName() : std::string("Object");
  const std::string quoted = "\"" + className + "\" selector \"" + *selector + "\"";
  auto signature = callable ? callable->argumentTypesForSelector(*selector) : std::nullopt;
  if (!signature) fail(quoted + " is unimplemented or misnamed", "callback selector unimplemented or misnamed");
  for (std::size_t i = 0; i < argumentTypeCodes.size(); ++i) {
    // This is a prefix match: an expected "@" accepts a declared "@abc". The bound on i keeps a
    // shorter signature from being read past its end; the count check after the loop then reports
    // it, so type mistakes win over count mistakes.
    if (i < signature->size() && !(*signature)[i].starts_with(argumentTypeCodes[i])) {
      fail(quoted + " argument " + std::to_string(i) + " should be type " + argumentTypeCodes[i],
           "callback selector argument type mistake");
    }
  }
  if (argumentTypeCodes.size() != signature->size()) {
    fail(quoted + " should have " + std::to_string(argumentTypeCodes.size()) + " arguments",
         "callback selector arguments incorrect");
  }
}
