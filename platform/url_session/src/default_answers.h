#pragma once
// Lets the session learn that its delegate keeps the default answer to
// didReceiveResponse (allow): the default notes on its thread that it ran,
// and the session then answers later responses itself, at once, on the I/O
// thread, instead of holding each transfer until the delegate queue answers.

namespace platform::url_session_detail {

// Called by the default didReceiveResponse.
void noteDefaultResponseAnswer();
// Whether the default ran on this thread since the last call (which resets it).
bool takeDefaultResponseAnswerNote();

}  // namespace platform::url_session_detail
