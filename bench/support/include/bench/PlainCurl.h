#pragma once
// Settings the plain libcurl baselines share, so that a ratio measures our
// layers rather than a difference in how libcurl is driven.

namespace bench {

// The URL layer sends bodies above 512 KB in writes of this size; the
// baselines send theirs the same way (libcurl's default is 64 KB).
inline constexpr long kUploadBufferBytes = 512 * 1024;

// How long a plain loop waits in curl_multi_poll: a long timeout stalls about
// a second in some rounds on this libcurl.
inline constexpr int kPollMilliseconds = 10;

}  // namespace bench
