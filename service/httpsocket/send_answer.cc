#include "httpsocket/send_answer.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "httpsocket/response_text.h"

namespace vorlets {
namespace {

// One sendfile call hands the kernel at most this much; it takes what fits
// in the socket's send buffer.
constexpr size_t kSendfileChunk = size_t{16} << 20;

// Sets the head of a file on its way once the writer's source has
// answered, or a 404 when the writer gave up first; false while it still
// waits.
bool settleHead(Answer& a, const AskWriter& ask) {
  WriterWord word = ask();
  struct stat st {};
  if (::fstat(a.File.Get(), &st) != 0) st.st_size = 0;
  if (!word.Alive && !word.Done) {
    // Given up before its source answered: as if it had never been here.
    (void)a.File.Reset();
    a.OnItsWay = false;
    a.Head = TextAnswer(404, a.KeepAlive, a.HeadOnly, std::time(nullptr));
    return true;
  }
  if (!word.Declared && st.st_size == 0 && !word.Done) return false;
  a.WriterDone = word.Done;
  a.Length = word.Declared.value_or(-1);
  if (a.Length < 0 && word.Done) a.Length = st.st_size;
  // Without a length the end of the body is the end of the connection.
  if (a.Length < 0) a.KeepAlive = false;
  a.Head = FileHead(a.KeepAlive, a.Length, std::time(nullptr));
  if (a.HeadOnly) (void)a.File.Reset();
  return true;
}

// How far the file's bytes may go out now, and whether that is its end.
struct Reach {
  off_t Limit = 0;
  bool End = false;
};

// For a file on its way: the writer's word first, then the size, since
// once it says the file is whole the size read after is the final one.
std::optional<Reach> reachOnItsWay(Answer& a, const AskWriter& ask,
                                   SendOutcome& broken) {
  bool alive = true;
  if (!a.WriterDone) {
    WriterWord word = ask();
    a.WriterDone = word.Done;
    alive = word.Alive;
  }
  struct stat st {};
  if (::fstat(a.File.Get(), &st) != 0) {
    broken = {SendStep::kGivenUp, errno, 0};
    return std::nullopt;
  }
  bool given_up = !a.WriterDone && !alive;
  Reach r{st.st_size, a.WriterDone};
  if (a.Length >= 0) {
    if (st.st_size > a.Length || (a.WriterDone && st.st_size != a.Length))
      given_up = true;
    // The last byte waits for the writer's verdict.
    if (!a.WriterDone && r.Limit >= a.Length) r.Limit = a.Length - 1;
  }
  if (given_up) {
    broken = {SendStep::kGivenUp, 0, st.st_size};
    return std::nullopt;
  }
  return r;
}

}  // namespace

Answer TextOnly(std::string text, bool keep_alive) {
  Answer a;
  a.Head = std::move(text);
  a.KeepAlive = keep_alive;
  return a;
}

Answer WholeFile(UniqueFd file, int64_t size, bool keep_alive, bool head_only,
                 std::time_t when) {
  Answer a;
  a.Head = FileHead(keep_alive, size, when);
  a.KeepAlive = keep_alive;
  a.Length = size;
  a.HeadOnly = head_only;
  if (!head_only) a.File = std::move(file);
  return a;
}

Answer FileOnItsWay(UniqueFd file, bool keep_alive, bool head_only) {
  Answer a;
  a.File = std::move(file);
  a.KeepAlive = keep_alive;
  a.HeadOnly = head_only;
  a.OnItsWay = true;
  return a;
}

SendOutcome SendAnswer(int sock, Answer& a, const AskWriter& ask,
                       SendProgress& progress, ServeClock::time_point now) {
  if (a.OnItsWay && a.Head.empty() && !settleHead(a, ask))
    return {SendStep::kStarved};
  while (a.HeadSent < a.Head.size()) {
    int flags = MSG_NOSIGNAL | (a.File.Valid() ? MSG_MORE : 0);
    ssize_t n = ::send(sock, a.Head.data() + a.HeadSent,
                       a.Head.size() - a.HeadSent, flags);
    if (n > 0) {
      a.HeadSent += static_cast<size_t>(n);
      progress.Sent += static_cast<uint64_t>(n);
      progress.Last = now;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return {SendStep::kBlocked};
    return {SendStep::kFailed, errno};
  }
  while (a.File.Valid()) {
    Reach reach{static_cast<off_t>(a.Length), true};
    if (a.OnItsWay) {
      SendOutcome broken{SendStep::kGivenUp};
      std::optional<Reach> r = reachOnItsWay(a, ask, broken);
      if (!r) return broken;
      reach = *r;
    }
    if (a.Offset < reach.Limit) {
      size_t want = std::min<uint64_t>(kSendfileChunk, reach.Limit - a.Offset);
      ssize_t n = ::sendfile(sock, a.File.Get(), &a.Offset, want);
      if (n > 0) {
        progress.Sent += static_cast<uint64_t>(n);
        progress.Last = now;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return {SendStep::kBlocked};
      if (n == 0) return {SendStep::kShrank, 0, a.Offset};
      return {SendStep::kFailed, errno};
    }
    if (!reach.End) return {SendStep::kStarved};
    (void)a.File.Reset();
  }
  return {SendStep::kDone};
}

bool TookBytes(int sock, SendProgress& progress, ServeClock::time_point now) {
  int unacked = 0;
  if (::ioctl(sock, SIOCOUTQ, &unacked) != 0 || unacked < 0) return false;
  if (static_cast<uint64_t>(unacked) > progress.Sent) return false;
  uint64_t taken = progress.Sent - static_cast<uint64_t>(unacked);
  if (taken <= progress.Taken) return false;
  progress.Taken = taken;
  progress.Last = now;
  return true;
}

}  // namespace vorlets
