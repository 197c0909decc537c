#pragma once
// The storage transfers of one upload task, so that a cancel can stop those
// still on their way instead of waiting for a slow storage: what reached
// storage without a record cannot be deleted by the client anyway, and the
// cancel's deletes must not wait behind it.
//
// A transfer joins with the operation that stops it and leaves when it ends
// by itself. stopAll() runs the stop of every member once, and from then on
// no transfer joins: one that comes later is not started.
//
// Threads: any. One mutex guards the members; stops run outside it, on the
// thread that called stopAll().
//
// Ownership: shared (the task holds it, each upload call carries it).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class KARTransferGroup {
 public:
  using Stop = std::function<void()>;

  [[nodiscard]] static std::shared_ptr<KARTransferGroup> create() { return std::make_shared<KARTransferGroup>(); }

  // The key to leave with, or none when the group is stopped already (the
  // stop is dropped, not run: the caller does not start its transfer).
  [[nodiscard]] std::optional<std::uint64_t> join(Stop stop);
  // The transfer ended by itself; an unknown key is ignored.
  void leave(std::uint64_t key);
  void stopAll();
  [[nodiscard]] bool stopped() const;

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::uint64_t nextKey_ = 1;
  std::map<std::uint64_t, Stop> members_;
};
