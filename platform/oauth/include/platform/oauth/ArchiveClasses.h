#pragma once
// Registers the OAuth client's archivable classes with the archive registry
// (once per process; any thread). Every factory of those classes calls it,
// and so must a reader that decodes an archive before making any of them.

namespace platform::oauth {

void registerArchiveClasses();

}  // namespace platform::oauth
