/*
 * Holds one locked table from class name to decoder and superclass name. Subclass questions climb
 * those superclass names one lookup at a time. The unarchiver asks here first whether a class is
 * accepted and then for its decoder.
 */
#include "platform/archive/ArchiveRegistry.h"

#include <map>
#include <mutex>

namespace platform::archive {
namespace {

struct Entry {
  ArchiveRegistry::Decoder decoder;
  std::string superclass;
};

struct Table {
  std::mutex mutex;
  std::map<std::string, Entry, std::less<>> classes;
};

Table& table() {
  static Table* t = new Table;  // never destroyed: archives may be read during exit
  return *t;
}

}  // namespace

void ArchiveRegistry::registerClass(std::string name, Decoder decoder, std::string superclassName) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.classes.insert_or_assign(std::move(name), Entry{std::move(decoder), std::move(superclassName)});
}

bool ArchiveRegistry::isRegistered(std::string_view name) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.classes.find(name) != t.classes.end();
}

bool ArchiveRegistry::isKindOf(std::string_view name, std::string_view ancestor) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  std::string current(name);
  // Bounded walk: a superclass loop registered by mistake must not hang.
  for (std::size_t steps = 0; steps <= t.classes.size() && !current.empty(); ++steps) {
    // Compared before the lookup, so a name equal to the ancestor passes even when it is not
    // registered.
    if (current == ancestor) return true;
    auto it = t.classes.find(current);
    if (it == t.classes.end()) return false;
    current = it->second.superclass;
  }
  return false;
}

bool ArchiveRegistry::isAllowed(std::string_view name, const ClassNames& allowed) {
  // Takes no lock here: isKindOf locks the same non-recursive mutex for each name.
  for (const auto& ancestor : allowed) {
    if (isKindOf(name, ancestor)) return true;
  }
  return false;
}

ArchiveRegistry::Decoder ArchiveRegistry::decoderFor(std::string_view name) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.classes.find(name);
  // Answers a copy made under the lock, so the caller can run it after the lock is gone.
  return it == t.classes.end() ? Decoder() : it->second.decoder;
}

}  // namespace platform::archive
