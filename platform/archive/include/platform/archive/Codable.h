#pragma once
// An object that can be stored in a keyed archive. It names its class (the
// name the archive records and the unarchiver checks against the classes it
// accepts) and writes its state under string keys; it is read back by the
// decoder function registered for that name (ArchiveRegistry).

#include <string>

#include "platform/value.h"

namespace platform::archive {

class KeyedArchiver;

class Codable : public virtual Object {
 public:
  // The registered class name written to the archive. Stable across releases:
  // stored archives name it.
  [[nodiscard]] virtual std::string archiveClassName() const = 0;
  // Writes the state with the coder's encode... calls. Runs on the archiving
  // thread; must not archive itself again (nesting deeper than the coder's cap
  // fails the archive).
  virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};

}  // namespace platform::archive
