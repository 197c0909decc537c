#pragma once
// Once-only initialisation: the first call runs `init`, concurrent callers wait
// for it, later calls do nothing.

#include <mutex>
#include <utility>

namespace platform {

class Once {
 public:
  template <class F>
  void operator()(F&& init) {
    std::call_once(flag_, std::forward<F>(init));
  }

 private:
  std::once_flag flag_;
};

}  // namespace platform
