// The file server's sending routine over a socket pair, with a clock the
// test moves by hand and a writer whose word the test gives: whole files,
// files that shrink, files on their way (the last byte held back, the
// writer giving up, no declared length), and the client's progress.
#include "httpsocket/send_answer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "base/unique_fd.h"
#include "httpsocket/response_text.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

using std::chrono::seconds;

constexpr std::time_t kWhen = 1798771231;  // Fri, 01 Jan 2027 02:40:31 GMT

// A connected pair of non-blocking stream sockets: the server's end and
// the client's, with small buffers so that a few hundred KiB fill them.
struct Pair {
  UniqueFd Server;
  UniqueFd Client;
};
Pair socketPair() {
  // EXPECT_ rather than ASSERT_, since gtest's fatal assertions return nothing and so only compile
  // in a void function. The UniqueFd members take over both descriptors on return.
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  int size = 32768;
  (void)::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  (void)::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// All the client's end holds now.
std::string readAll(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // The socket doesn't block, so an empty one reads as -1 and a closed one as 0. Both end the
    // loop alike: the result says what had arrived, not whether more can come.
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

std::string bytes(size_t n) {
  std::string s(n, '\0');
  // The step of 7 gives "ahov" and then, at i = 4, 28 % 26 = 2, a 'c'. The pattern repeats every
  // 26 bytes, so a piece out of place shows unless it is off by a multiple of 26.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i * 7 % 26);
  return s;
}

UniqueFd openRead(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// The head without its Date line, which a file on its way dates itself.
std::string withoutDate(const std::string& text) {
  size_t at = text.find("Date: ");
  if (at == std::string::npos) return text;
  // Takes the line out together with its own line end. The blank line that closes the head stays,
  // and so does any body after it. Applied to both sides of a comparison.
  return text.substr(0, at) + text.substr(text.find("\r\n", at) + 2);
}

// A writer the test speaks for.
struct FakeWriter {
  // Starts as a writer still at work whose source has not answered. {false, true, n} is one that
  // finished the file, {false, false, n} one that went without finishing. The length is empty
  // until the source answers, and -1 when it answered without giving one.
  WriterWord Word{true, false, std::nullopt};
  int Asked = 0;
  // The function holds a pointer to this object and reads Word when called, so a test can change
  // the word between two sends. The object must outlive the function and stay where it is.
  AskWriter Ask() {
    return [this] {
      ++Asked;
      return Word;
    };
  }
};

// Passed with whole files and plain text. ADD_FAILURE marks the test failed but goes on, hence the
// word returned after it.
const AskWriter kNoWriter = [] {
  ADD_FAILURE() << "a whole file has no writer to ask";
  return WriterWord{};
};

TEST(ResponseTextTest, HeadsByteForByte) {
  const std::string date = "Date: Fri, 01 Jan 2027 02:40:31 GMT\r\n\r\n";
  EXPECT_EQ(HttpDate(kWhen), "Fri, 01 Jan 2027 02:40:31 GMT");
  EXPECT_EQ(FileHead(true, 3000000, kWhen),
            "HTTP/1.1 200 OK\r\nContent-Length: 3000000\r\n"
            "Content-Type: application/octet-stream\r\n" +
                date);
  // Without a length only the end of the connection can end the body, so the head says close
  // although keeping alive was asked for.
  EXPECT_EQ(FileHead(true, -1, kWhen),
            "HTTP/1.1 200 OK\r\nConnection: close\r\n"
            "Content-Type: application/octet-stream\r\n" +
                date);
  EXPECT_EQ(TextAnswer(404, true, false, kWhen),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n"
            "Content-Type: text/plain\r\n" +
                date + "not found\n");
  // An answer to a HEAD request still declares the 10 bytes of "not found\n" but leaves them out.
  EXPECT_EQ(TextAnswer(404, true, true, kWhen),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n"
            "Content-Type: text/plain\r\n" +
                date);
  EXPECT_EQ(TextAnswer(405, false, false, kWhen),
            "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\n"
            "Allow: GET, HEAD\r\nContent-Length: 19\r\n"
            "Content-Type: text/plain\r\n" +
                date + "method not allowed\n");
  EXPECT_EQ(TextAnswer(431, false, false, kWhen),
            "HTTP/1.1 431 Request Header Fields Too Large\r\n"
            "Connection: close\r\nContent-Length: 32\r\n"
            "Content-Type: text/plain\r\n" +
                date + "request header fields too large\n");
}

TEST(SendAnswerTest, WholeFileGoesOutWholeAsTheClientTakesIt) {
  testing::TempRoot root;
  const std::string content = bytes(600000);
  testing::WriteFile(root.Dir() + "/f", content, 0644);
  Pair p = socketPair();
  Answer a =
      WholeFile(openRead(root.Dir() + "/f"),
                static_cast<int64_t>(content.size()), true, false, kWhen);
  SendProgress progress;
  ServeClock::time_point t0{seconds(100)};

  // The socket fills: blocked, with what went out counted at t0.
  SendOutcome out = SendAnswer(p.Server.Get(), a, kNoWriter, progress, t0);
  // The 600000 bytes are far more than the socket's buffers hold, so the first call has to stop
  // partway.
  ASSERT_EQ(out.Step, SendStep::kBlocked);
  EXPECT_GT(progress.Sent, 0u);
  EXPECT_LT(progress.Sent, content.size());
  EXPECT_EQ(progress.Last, t0);

  // Nothing taken, nothing sent: no progress however late it is.
  ServeClock::time_point t1 = t0 + seconds(20);
  uint64_t sent = progress.Sent;
  // Twenty seconds is past the fifteen of IdleTimeout. If a call that sends nothing moved Last, a
  // client that stopped reading would never look idle.
  EXPECT_EQ(SendAnswer(p.Server.Get(), a, kNoWriter, progress, t1).Step,
            SendStep::kBlocked);
  EXPECT_FALSE(TookBytes(p.Server.Get(), progress, t1));
  EXPECT_EQ(progress.Sent, sent);
  EXPECT_EQ(progress.Last, t0);

  // The client takes bytes: progress at the time it is seen.
  std::string got = readAll(p.Client.Get());
  ServeClock::time_point t2 = t1 + seconds(1);
  // The client emptying the socket counts as progress by itself, before SendAnswer has put
  // anything new in.
  EXPECT_TRUE(TookBytes(p.Server.Get(), progress, t2));
  EXPECT_EQ(progress.Last, t2);

  ServeClock::time_point now = t2;
  // The bound turns a send that never finishes into a failed assertion below instead of a test
  // that hangs.
  for (int i = 0; i < 1000 && out.Step != SendStep::kDone; ++i) {
    now += seconds(1);
    out = SendAnswer(p.Server.Get(), a, kNoWriter, progress, now);
    ASSERT_NE(out.Step, SendStep::kFailed) << out.Errno;
    got += readAll(p.Client.Get());
  }
  ASSERT_EQ(out.Step, SendStep::kDone);
  got += readAll(p.Client.Get());
  EXPECT_EQ(got, FileHead(true, 600000, kWhen) + content);
  // Sent counts the head as well as the file's bytes.
  EXPECT_EQ(progress.Sent, got.size());
  EXPECT_EQ(progress.Last, now);
  // The file is closed as soon as the answer is done, while the connection may stay for another
  // request.
  EXPECT_FALSE(a.File.Valid());
  EXPECT_TRUE(a.KeepAlive);
}

TEST(SendAnswerTest, HeadOnlyAndTextAnswersSendNoFile) {
  testing::TempRoot root;
  testing::WriteFile(root.Dir() + "/f", "12345", 0644);
  Pair p = socketPair();
  SendProgress progress;
  ServeClock::time_point t0{seconds(5)};
  Answer head = WholeFile(openRead(root.Dir() + "/f"), 5, true, true, kWhen);
  EXPECT_EQ(SendAnswer(p.Server.Get(), head, kNoWriter, progress, t0).Step,
            SendStep::kDone);
  Answer text = TextOnly(TextAnswer(404, false, false, kWhen), false);
  EXPECT_EQ(SendAnswer(p.Server.Get(), text, kNoWriter, progress, t0).Step,
            SendStep::kDone);
  // Both answers are read in one go, so a single byte of "12345" sent after the first head would
  // break the comparison.
  EXPECT_EQ(readAll(p.Client.Get()),
            FileHead(true, 5, kWhen) + TextAnswer(404, false, false, kWhen));
}

TEST(SendAnswerTest, AFileThatShrinksEndsTheAnswerShort) {
  testing::TempRoot root;
  const std::string path = root.Dir() + "/f";
  testing::WriteFile(path, bytes(400000), 0644);
  Pair p = socketPair();
  Answer a = WholeFile(openRead(path), 400000, true, false, kWhen);
  SendProgress progress;
  ServeClock::time_point t0{seconds(1)};
  // The send must stop partway here: had the whole file gone out, cutting it afterwards would
  // change nothing.
  ASSERT_EQ(SendAnswer(p.Server.Get(), a, kNoWriter, progress, t0).Step,
            SendStep::kBlocked);
  ASSERT_EQ(::truncate(path.c_str(), 100), 0);
  SendOutcome out{SendStep::kBlocked};
  // Bytes from before the cut may still fill the socket, so the client drains it until the sender
  // reads the file again and finds it too short for the 400000 its head promised.
  for (int i = 0; i < 100 && out.Step == SendStep::kBlocked; ++i) {
    (void)readAll(p.Client.Get());
    out = SendAnswer(p.Server.Get(), a, kNoWriter, progress, t0);
  }
  EXPECT_EQ(out.Step, SendStep::kShrank);
  EXPECT_LT(out.Size, 400000);
}

// A file on its way, written by the test, which also gives its writer's
// word, and a socket pair to send it over.
class OnItsWay {
 public:
  OnItsWay() {
    // Creates the file, which Open needs, as openRead doesn't create one.
    writer_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT, 0644));
    EXPECT_TRUE(writer_.Valid());
  }
  void Land(const std::string& s) {
    ASSERT_EQ(::write(writer_.Get(), s.data(), s.size()),
              static_cast<ssize_t>(s.size()));
  }
  // Progress carries over from call to call, and the clock stands still, so no outcome in these
  // tests comes from time passing.
  SendStep Send(Answer& a) {
    return SendAnswer(pair_.Server.Get(), a, writer.Ask(), progress_, now_)
        .Step;
  }
  std::string Got() { return readAll(pair_.Client.Get()); }
  Answer Open(bool head_only = false) {
    return FileOnItsWay(openRead(path_), true, head_only);
  }

  FakeWriter writer;

 private:
  testing::TempRoot root_;
  // Must stay below root_, since members are initialized in the order they are declared.
  std::string path_ = root_.Dir() + "/.f.download";
  UniqueFd writer_;
  Pair pair_ = socketPair();
  SendProgress progress_;
  ServeClock::time_point now_{seconds(1)};
};

TEST(OnItsWayTest, TheLastByteWaitsForTheWritersVerdict) {
  OnItsWay f;
  Answer a = f.Open();
  // The source has not answered: no head yet.
  EXPECT_EQ(f.Send(a), SendStep::kStarved);
  EXPECT_EQ(f.Got(), "");
  f.writer.Word.Declared = 10;
  f.Land("0123");
  // All four bytes go out: what is held back is the last byte of the declared ten, not the last
  // one landed.
  EXPECT_EQ(f.Send(a), SendStep::kStarved);
  EXPECT_EQ(withoutDate(f.Got()),
            withoutDate(FileHead(true, 10, kWhen)) + "0123");
  f.Land("456789");
  EXPECT_EQ(f.Send(a), SendStep::kStarved);
  // All ten have landed, yet the tenth waits. Until it is sent, the client is short of the
  // Content-Length and can't take the file for complete.
  EXPECT_EQ(f.Got(), "45678");
  f.writer.Word = {false, true, 10};
  EXPECT_EQ(f.Send(a), SendStep::kDone);
  EXPECT_EQ(f.Got(), "9");
  EXPECT_TRUE(a.KeepAlive);
  EXPECT_FALSE(a.File.Valid());
  // Once the writer has said the file is whole, it is not asked again.
  int asked = f.writer.Asked;
  EXPECT_EQ(f.Send(a), SendStep::kDone);
  EXPECT_EQ(f.writer.Asked, asked);
}

TEST(OnItsWayTest, WithoutALengthTheBodyEndsWithTheConnection) {
  OnItsWay f;
  Answer a = f.Open();
  f.writer.Word.Declared = -1;
  f.Land("abc");
  // With no declared length there is no known last byte to hold back, so "abc" goes out whole
  // while the writer is still at work.
  EXPECT_EQ(f.Send(a), SendStep::kStarved);
  EXPECT_EQ(withoutDate(f.Got()),
            withoutDate(FileHead(false, -1, kWhen)) + "abc");
  // Open asked for the connection to be kept; the missing length overrides that.
  EXPECT_FALSE(a.KeepAlive);
  f.Land("de");
  f.writer.Word = {false, true, -1};
  EXPECT_EQ(f.Send(a), SendStep::kDone);
  EXPECT_EQ(f.Got(), "de");
}

TEST(OnItsWayTest, AWriterThatGoesIsNoWholeFile) {
  struct Case {
    const char* what;
    std::string landed;
    WriterWord at_end;
  } cases[] = {
      {"gone without its mark", "01234", {false, false, 10}},
      {"more than it declared", "0123456789X", {true, false, 10}},
      {"done short of its length", "01234", {false, true, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OnItsWay f;
    f.writer.Word = {true, false, 10};
    Answer a = f.Open();
    f.Land("0");
    // This first send puts the head and "0" on the wire, so the failures that follow come too late
    // for an error status and can only end in kGivenUp.
    EXPECT_EQ(f.Send(a), SendStep::kStarved);
    f.Land(c.landed.substr(1));
    // The file now holds 5, 11 and 5 bytes against the 10 declared. The second case fails though
    // its writer is still at work, the third though its writer calls the file whole.
    f.writer.Word = c.at_end;
    EXPECT_EQ(f.Send(a), SendStep::kGivenUp);
  }
}

TEST(OnItsWayTest, GoneBeforeItsSourceAnsweredIsNotFound) {
  OnItsWay f;
  Answer a = f.Open();
  f.writer.Word = {false, false, std::nullopt};
  // No head has gone out yet, so a proper 404 can still be sent, and that is a finished answer,
  // not one given up.
  EXPECT_EQ(f.Send(a), SendStep::kDone);
  EXPECT_EQ(withoutDate(f.Got()),
            withoutDate(TextAnswer(404, true, false, kWhen)));
}

TEST(OnItsWayTest, HeadOnlyWaitsForTheLengthAndSendsNoBytes) {
  OnItsWay f;
  Answer a = f.Open(/*head_only=*/true);
  EXPECT_EQ(f.Send(a), SendStep::kStarved);
  f.writer.Word.Declared = 7;
  f.Land("012");
  // Only the length was missing: the answer is done with 3 of 7 bytes landed and the writer still
  // at work.
  EXPECT_EQ(f.Send(a), SendStep::kDone);
  EXPECT_EQ(withoutDate(f.Got()), withoutDate(FileHead(true, 7, kWhen)));
}

}  // namespace
}  // namespace vorlets
