#pragma once
// One create (a project, a collection) that its caller may try more than
// once: a run and the retries of its task. It remembers the names of the
// records of that display name that were there before the first try, so a
// try after a lost answer, and the replay check of a try whose answer is
// lost, take a record of that name that was not there then (the one the
// lost attempt made) instead of making a second one.
//
// Threads: main thread only (the façade changes it in its main-queue
// answers; a replay check works on its own copy of the names).

#include <optional>
#include <set>
#include <string>

struct KARCreateAttempt {
  // None until listed. A caller that knows the place held none (a
  // collection in the project the task has just made) gives an empty set.
  std::optional<std::set<std::string>> namesBefore;
  // A try has been sent, so the service may hold what it made.
  bool sent = false;
};
