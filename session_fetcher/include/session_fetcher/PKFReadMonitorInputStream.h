#pragma once
// An input stream that wraps another and reports every successful read to a
// delegate (the bytes, their count and this stream). Readers get exactly
// what the wrapped stream gives; every stream operation goes to it.
//
// Threads: the monitor remembers where it was made. A read there reports at
// once, with the caller's buffer (the delegate copies what it keeps before
// returning). A read elsewhere copies the bytes and queues the report without
// waiting: to the queue the monitor was made on (the main queue when made on
// the main thread), or, when it was made outside any queue, to a serial queue
// of its own. Reports thus arrive one at a time, in the order of the reads.
// The monitor keeps no lock for reading: one reader at a time, like any
// stream. The delegate is held weakly; one that has gone away gets nothing.

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/input_stream.h"

class PKFReadMonitorInputStream;

// The receiver of the read reports (the request log of a streamed body).
class PKFReadMonitorInputStreamDelegate {
 public:
  virtual ~PKFReadMonitorInputStreamDelegate() = default;
  virtual void inputStreamReadIntoBuffer(const std::shared_ptr<PKFReadMonitorInputStream>& stream,
                                         const std::uint8_t* buffer, std::int64_t length) = 0;
};

class PKFReadMonitorInputStream final : public platform::InputStream {
 public:
  [[nodiscard]] static std::shared_ptr<PKFReadMonitorInputStream> inputStreamWithStream(
      std::shared_ptr<platform::InputStream> stream);
  // Use inputStreamWithStream (reports need a shared owner).
  explicit PKFReadMonitorInputStream(std::shared_ptr<platform::InputStream> stream);

  // Reads from the wrapped stream; a count above 0 is reported.
  std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) override;
  void open() override { inputStream_->open(); }
  void close() override { inputStream_->close(); }
  bool getBuffer(const std::uint8_t** buffer, std::size_t* length) override {
    return inputStream_->getBuffer(buffer, length);
  }
  [[nodiscard]] bool hasBytesAvailable() const override { return inputStream_->hasBytesAvailable(); }
  [[nodiscard]] Status status() const override { return inputStream_->status(); }
  [[nodiscard]] platform::ErrorRef streamError() const override { return inputStream_->streamError(); }
  [[nodiscard]] platform::Value propertyForKey(std::string_view key) const override {
    return inputStream_->propertyForKey(key);
  }
  bool setProperty(platform::Value value, std::string_view key) override {
    return inputStream_->setProperty(std::move(value), key);
  }

  [[nodiscard]] const std::shared_ptr<platform::InputStream>& inputStream() const { return inputStream_; }
  [[nodiscard]] std::shared_ptr<PKFReadMonitorInputStreamDelegate> readDelegate() const;
  void setReadDelegate(std::weak_ptr<PKFReadMonitorInputStreamDelegate> delegate);

 private:
  [[nodiscard]] bool isOnCreatingThread() const;

  const std::shared_ptr<platform::InputStream> inputStream_;
  const std::thread::id creatingThread_;
  // The creating queue, else the monitor's own serial queue.
  std::shared_ptr<platform::DispatchQueue> creatingQueue_;
  bool createdOnQueue_ = false;
  mutable std::mutex delegateMutex_;
  std::weak_ptr<PKFReadMonitorInputStreamDelegate> readDelegate_;
};
