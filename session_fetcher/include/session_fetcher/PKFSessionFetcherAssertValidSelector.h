#pragma once
// The callback check: tests a target and the name of one of its operations
// before they are used as a callback. The only raising check of the fetcher.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"
#include "session_fetcher/PKFSessionFetcherExceptions.h"

// Nothing happens when `target` (looked at as a PKFSelectorTarget) or
// `selector` is absent. Otherwise the target must implement the operation,
// each listed argument's type must begin with its code, and the operation must
// take exactly as many arguments as codes are listed; the first failed test is
// logged and raised as PKFInternalInconsistencyException.
void PKFSessionFetcherAssertValidSelector(const std::shared_ptr<platform::Object>& target, const std::string* selector,
                                          const std::vector<std::string>& argumentTypeCodes);
