#pragma once
// The end of the host process, in order. Made before the plug-in's objects
// and destroyed after them (declare it first in main), it lets the work
// those objects left behind finish, stops and joins every URL session's I/O
// thread, lets what those sessions had delivered finish too, and then writes
// the defaults still held in memory. Only then do main() return and the
// process's static objects go, so no thread still runs into them and no
// setting is lost.
//
// Main thread only.

namespace lumora_host {

class OrderlyEnd {
 public:
  OrderlyEnd() = default;
  ~OrderlyEnd();
  OrderlyEnd(const OrderlyEnd&) = delete;
  OrderlyEnd& operator=(const OrderlyEnd&) = delete;
};

}  // namespace lumora_host
