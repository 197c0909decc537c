#pragma once
// Hands a callback's call to the main queue as a turn of its own, so callers
// never see their callback inside their own call, whatever thread or queue
// the answer came on. An empty callback stays empty (nothing is dispatched).

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"

template <class... Args>
[[nodiscard]] std::function<void(Args...)> KAROnMainQueue(std::function<void(Args...)> callback) {
  if (!callback) return {};
  return [callback = std::move(callback)](Args... args) {
    platform::DispatchQueue::main()->async(
        [callback, values = std::tuple<std::decay_t<Args>...>(std::forward<Args>(args)...)]() mutable {
          std::apply(callback, std::move(values));
        });
  };
}
