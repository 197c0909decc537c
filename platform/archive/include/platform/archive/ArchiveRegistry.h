#pragma once
// The process-wide table of archivable classes: for each class name, the
// function that decodes it and the name of its superclass (for "this class
// or a subclass" checks). Thread-safe. Decoder functions are called without
// the registry's lock held, so a decoder may decode nested objects.
//
// Register a class before its first archive is read, e.g. from a
// std::call_once in the class's own code (static registrar objects in a
// static library may be dropped by the linker).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/archive/Codable.h"

namespace platform::archive {

class KeyedUnarchiver;

// A class name list as given to the unarchiver: the classes it accepts.
using ClassNames = std::vector<std::string>;

class ArchiveRegistry {
 public:
  // Reads the object's keys from the coder and answers the object, or null
  // (after coder.failWithReason(...) or not) when the keys do not make one.
  using Decoder = std::function<std::shared_ptr<Codable>(KeyedUnarchiver& coder)>;

  // Registers or replaces a class. `superclassName` empty: a root class.
  static void registerClass(std::string name, Decoder decoder, std::string superclassName = {});
  [[nodiscard]] static bool isRegistered(std::string_view name);
  // True when `name` is `ancestor` or a registered subclass of it (any depth).
  [[nodiscard]] static bool isKindOf(std::string_view name, std::string_view ancestor);
  // True when `name` is kind of any of `allowed`.
  [[nodiscard]] static bool isAllowed(std::string_view name, const ClassNames& allowed);
  // The decoder of a registered class; empty when not registered.
  [[nodiscard]] static Decoder decoderFor(std::string_view name);
};

}  // namespace platform::archive
