// Sending one answer of the file server: its head, then the bytes of its
// file straight from the page cache with sendfile(2), as much as the socket
// takes at each call. One routine sends both kinds of file:
//   - a whole file of the cache, whose size is taken when it is opened; it
//     may only shrink meanwhile, and then the answer ends short;
//   - a file still on its way into the cache (base/partial_download.h),
//     looked at again before each step. Its head waits until the writer's
//     source has answered and declares the length it declared (none: the
//     body ends with the connection); its bytes go out as they land, and
//     the last one only once the writer has said the file is whole. When
//     the writer gives up or dies instead, or the file outgrows its
//     length, the answer is given up, so that the connection is reset and
//     the client never takes a part for the whole.
// What the writer has said is asked through a function, which the server
// answers from the file's lock and attributes, and a test at will.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "base/unique_fd.h"

namespace vorlets {

using ServeClock = std::chrono::steady_clock;

// What the writer of a file on its way has said so far.
struct WriterWord {
  // It still holds its lock.
  bool Alive = false;
  // The file is whole and stands under its own name: its size is final.
  bool Done = false;
  // The length the writer's source declared, -1 for none; nullopt while
  // the source has not answered.
  std::optional<int64_t> Declared;
};
using AskWriter = std::function<WriterWord()>;

struct Answer {
  // What goes out first: the head of a file, or a whole text answer. For a
  // file on its way it is empty until the writer's source has answered.
  std::string Head;
  size_t HeadSent = 0;
  // The file whose bytes follow the head; not valid when none do.
  UniqueFd File;
  off_t Offset = 0;
  // The body's length as the head declares it, -1 for none.
  int64_t Length = -1;
  // The connection goes on after this answer.
  bool KeepAlive = false;
  // A HEAD request: the head of a file on its way, and no bytes.
  bool HeadOnly = false;
  bool OnItsWay = false;
  // The writer has said the file is whole; nothing needs asking again.
  bool WriterDone = false;
};

// A whole text answer (404, 405, a refusal).
Answer TextOnly(std::string text, bool keep_alive);
// A whole file of the cache, `size` bytes; without its bytes when
// `head_only`.
Answer WholeFile(UniqueFd file, int64_t size, bool keep_alive, bool head_only,
                 std::time_t when);
// A file on its way into the cache, opened for reading.
Answer FileOnItsWay(UniqueFd file, bool keep_alive, bool head_only);

// The connection's progress, over all its answers: bytes handed to the
// kernel, those of them the client has taken (acknowledged), and when
// either last grew.
struct SendProgress {
  uint64_t Sent = 0;
  uint64_t Taken = 0;
  ServeClock::time_point Last;
};

enum class SendStep {
  // The socket takes no more for now: go on once it is writable.
  kBlocked,
  // All that has landed of a file on its way is out (or its head waits for
  // the writer's source): look again in a moment.
  kStarved,
  // The whole answer is out.
  kDone,
  // The file ended before its length (`Size`): the answer can't be whole.
  kShrank,
  // The file on its way was given up at `Size` bytes, or is not what its
  // head declared: the connection must be reset.
  kGivenUp,
  // Sending failed with `Errno`.
  kFailed,
};

struct SendOutcome {
  SendStep Step;
  int Errno = 0;
  int64_t Size = 0;
};

// Sends what the socket `sock` (non-blocking) takes of `answer`, counting
// it in `progress` at `now`. `ask` is called only for a file on its way.
// A file on its way whose writer has gone before its source answered
// turns into a 404, as if it had never been there. The file is closed
// once the answer is done.
SendOutcome SendAnswer(int sock, Answer& answer, const AskWriter& ask,
                       SendProgress& progress, ServeClock::time_point now);

// Takes the client's acknowledgements into account (the kernel's count of
// what it holds unacknowledged): true when the client has taken bytes since
// the last look, which is then progress at `now`.
bool TookBytes(int sock, SendProgress& progress, ServeClock::time_point now);

}  // namespace vorlets
