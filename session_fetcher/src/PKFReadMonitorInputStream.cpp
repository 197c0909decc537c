/*
 * Wraps an input stream and reports the bytes of each successful read to a weakly held delegate.
 * The constructor fixes where reports are made: the dispatch queue it runs on, or a private serial
 * queue if that is missing or global. A read on the creating queue or thread calls the delegate
 * before it returns; other reads queue a copy of the bytes.
 */
#include "session_fetcher/PKFReadMonitorInputStream.h"

#include <utility>

std::shared_ptr<PKFReadMonitorInputStream> PKFReadMonitorInputStream::inputStreamWithStream(
    std::shared_ptr<platform::InputStream> stream) {
  return std::make_shared<PKFReadMonitorInputStream>(std::move(stream));
}

PKFReadMonitorInputStream::PKFReadMonitorInputStream(std::shared_ptr<platform::InputStream> stream)
    : inputStream_(std::move(stream)), creatingThread_(std::this_thread::get_id()) {
  creatingQueue_ = platform::DispatchQueue::current();
  // Global queues are shared by unrelated work, so they cannot identify the creator; the thread id
  // does so then.
  createdOnQueue_ = creatingQueue_ && creatingQueue_->kind() != platform::DispatchQueue::Kind::Global;
  if (!createdOnQueue_) creatingQueue_ = platform::DispatchQueue::createSerial("com.quandor.PKFReadMonitorInputStream");
}

std::shared_ptr<PKFReadMonitorInputStreamDelegate> PKFReadMonitorInputStream::readDelegate() const {
  std::lock_guard<std::mutex> hold(delegateMutex_);
  return readDelegate_.lock();
}

void PKFReadMonitorInputStream::setReadDelegate(std::weak_ptr<PKFReadMonitorInputStreamDelegate> delegate) {
  std::lock_guard<std::mutex> hold(delegateMutex_);
  readDelegate_ = std::move(delegate);
}

bool PKFReadMonitorInputStream::isOnCreatingThread() const {
  return createdOnQueue_ ? creatingQueue_->isCurrent() : std::this_thread::get_id() == creatingThread_;
}

std::int64_t PKFReadMonitorInputStream::read(std::uint8_t* buffer, std::size_t maxLength) {
  const std::int64_t count = inputStream_->read(buffer, maxLength);
  if (count <= 0) return count;
  auto delegate = readDelegate();
  if (!delegate) return count;
  auto self = std::static_pointer_cast<PKFReadMonitorInputStream>(shared_from_this());
  if (isOnCreatingThread()) {
    delegate->inputStreamReadIntoBuffer(self, buffer, count);
  } else {
    // The caller may reuse `buffer` once read() returns, so the queued call needs its own bytes.
    auto copy = std::make_shared<const platform::Bytes>(buffer, buffer + count);
    std::weak_ptr<PKFReadMonitorInputStreamDelegate> weakDelegate = delegate;
    // A delegate released before the queued call runs simply gets no report.
    delegate.reset();
    creatingQueue_->async([self, copy, weakDelegate] {
      if (auto receiver = weakDelegate.lock()) {
        receiver->inputStreamReadIntoBuffer(self, copy->data(), static_cast<std::int64_t>(copy->size()));
      }
    });
  }
  return count;
}
