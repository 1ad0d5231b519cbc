// Sync against a server on loopback: these tests open sockets, so they run
// inside the sandbox only and fail anywhere else. The index lives under a
// temporary directory.
#include "pkg/index_sync.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "archive/signature.h"
#include "base/paths.h"
#include "base/utc_time.h"
#include "store/index_freshness.h"
#include "store/sqlite.h"
#include "testutil/loopback_server.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

using testutil::LoopbackServer;
using testutil::Response;

// Returns the raw bytes. A file that can't be opened gives an empty string, so a test that cares
// whether an empty file exists must use stat.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names directly inside the state directory, subdirectories included. Sorted because directory
// iteration has no fixed order; the directory must exist, or the iterator throws.
std::vector<std::string> StateEntries(const Paths& paths) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(paths.StateDir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test its own root, with paths_ referring into root_, so root_ has to be declared
// first. The tests hand lock_ to Sync, which leaves it held.
class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* stage = std::getenv("VORLETS_SANDBOX_STAGE");
    // A fatal failure in SetUp makes gtest skip the test body, so no socket is opened outside the
    // sandbox.
    ASSERT_TRUE(stage != nullptr && std::string(stage) == "ready")
        << "must run inside tests/sandbox/run";
    // Some tests check whether Sync creates this directory, so it must be absent at the start.
    std::filesystem::remove_all(paths_.StateDir);
    // Proxy settings inherited from the caller could send the requests somewhere other than the
    // loopback server.
    unsetenv("http_proxy");
    unsetenv("all_proxy");
    unsetenv("ALL_PROXY");
    // Fixes the mask so that the mode checks don't depend on the caller's: 0666 becomes 0644 and
    // 0777 becomes 0755.
    umask(022);
  }
  // The 34 bytes are longer than the "new" that replaces them, so overwriting in place without
  // truncating would leave a visible tail.
  void WriteOldIndex() {
    std::filesystem::create_directories(paths_.StateDir);
    std::ofstream(paths_.IndexPath(), std::ios::binary)
        << "old index, longer than the new one";
  }
  testing::TempRoot root_;
  const Paths& paths_ = root_.Where();
  DirLock lock_;
};

TEST_F(SyncTest, ReplacesTheIndexWhole) {
  WriteOldIndex();
  LoopbackServer server(
      [](const std::string&) { return Response(200, "new"); });
  Result<void> r = Sync(paths_, server.Url("/mirror/index.db"), lock_);
  ASSERT_TRUE(r.has_value()) << r.error().Message;
  EXPECT_EQ(ReadFile(paths_.IndexPath()), "new");
  struct stat st;
  ASSERT_EQ(stat(paths_.IndexPath().c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so those must be
  // clear as well.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // Nothing but the index may remain, so a temporary download file left behind fails here.
  EXPECT_EQ(StateEntries(paths_), std::vector<std::string>{"index.db"});
}

// An empty body with status 200 counts as a complete index when no key is installed.
TEST_F(SyncTest, MakesTheStateDirectory) {
  LoopbackServer server([](const std::string&) { return Response(200, ""); });
  ASSERT_TRUE(Sync(paths_, server.Url("/i"), lock_).has_value());
  struct stat st;
  ASSERT_EQ(stat(paths_.StateDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat(paths_.IndexPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

// Covers a missing file, a success status other than 200, and a body cut short: 1000 bytes
// announced less the 7 of "partial" leaves the 993 in the message.
TEST_F(SyncTest, FailuresKeepThePreviousIndex) {
  const std::string cases[] = {
      Response(404, "<html>not found</html>"),
      Response(201, "created"),
      "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial",
  };
  const std::string messages[] = {
      "failed to download, status code not 200OK",
      "failed to download, status code not 200OK",
      "transfer closed with 993 bytes remaining to read",
  };
  // The two arrays are paired by position, so a new response needs its message at the same index.
  for (size_t i = 0; i < std::size(cases); ++i) {
    WriteOldIndex();
    std::string before = ReadFile(paths_.IndexPath());
    LoopbackServer server([&](const std::string&) { return cases[i]; });
    Result<void> r = Sync(paths_, server.Url("/i"), lock_);
    ASSERT_FALSE(r.has_value()) << i;
    EXPECT_EQ(r.error().Message, messages[i]);
    EXPECT_EQ(ReadFile(paths_.IndexPath()), before) << i;
    EXPECT_EQ(StateEntries(paths_), std::vector<std::string>{"index.db"}) << i;
  }
}

TEST_F(SyncTest, RemovesWhatKilledSyncsLeft) {
  WriteOldIndex();
  const std::vector<std::string> leftovers = {"index.db.sync-123-0",
                                              "index.db.sync-4194303-17"};
  // Near misses of the leftover pattern, which is the prefix, digits, a dash, digits and then the
  // end of the name. Each breaks one part, and Sync must not delete files it can't recognise as
  // its own.
  const std::vector<std::string> kept = {
      "index.db.sync-",         "index.db.sync-12-", "index.db.sync--1",
      "index.db.sync-1-2.keep", "index.db.sync-x-1", "other"};
  for (const auto& names : {leftovers, kept}) {
    for (const std::string& name : names) {
      std::ofstream(paths_.StateDir + "/" + name) << "x";
    }
  }
  LoopbackServer server(
      [](const std::string&) { return Response(200, "new"); });
  Result<void> r = Sync(paths_, server.Url("/i"), lock_);
  ASSERT_TRUE(r.has_value()) << r.error().Message;
  // The lock outlives the call, so the caller can go on working under it.
  EXPECT_TRUE(lock_.Held());
  std::vector<std::string> want = kept;
  want.push_back("index.db");
  std::vector<std::string> got = StateEntries(paths_);
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

// Nothing is expected to listen on port 1. Only the start of the message is compared, as the rest
// is the connection error's own wording.
TEST_F(SyncTest, NoResponseWritesNothing) {
  Result<void> r = Sync(paths_, "http://127.0.0.1:1/i", lock_);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message.starts_with("Get \"http://127.0.0.1:1/i\": "))
      << r.error().Message;
  // The state directory isn't even created when no response arrives.
  EXPECT_FALSE(std::filesystem::exists(paths_.StateDir));
}

// Signed indexes: with a key in the keys directory, the index is taken only
// with a signature that verifies it.
class SignedSyncTest : public SyncTest {
 protected:
  void SetUp() override {
    // Must come first: it removes the state directory, and the keys directory lies inside it.
    SyncTest::SetUp();
    std::filesystem::create_directories(paths_.KeysDir());
    // Both pairs are written outside the keys directory, so neither is trusted until a test calls
    // Trust.
    ASSERT_TRUE(WriteKeyPair(root_.Dir() + "/repo").has_value());
    ASSERT_TRUE(WriteKeyPair(root_.Dir() + "/other").has_value());
    key_ = *ReadPrivateKey(root_.Dir() + "/repo.key");
    other_ = *ReadPrivateKey(root_.Dir() + "/other.key");
  }
  // Copies the public half only. copy_file refuses to overwrite, so call this once per name in a
  // test.
  void Trust(const std::string& name) {
    std::filesystem::copy_file(root_.Dir() + "/" + name + ".pub",
                               paths_.KeysDir() + "/" + name + ".pub");
  }
  std::string Sign(const Ed25519Key& key, const std::string& bytes) {
    return *SignBytes(key, bytes);
  }
  Ed25519Key key_;
  Ed25519Key other_;
};

// Plain text, not a database. That is enough where the signature is refused or no key is
// installed; an index that passes its signature needs a real stamp, as made below.
const std::string kNewIndex = "the new index";

// The bytes of an index stamped now, as the repository tool writes it: a
// signed index must say when it was made.
std::string StampedIndex(const std::string& dir) {
  const std::string path = dir + "/stamped.db";
  {
    // The block ends the connection before the file is read back as bytes.
    Database db(path);
    EXPECT_TRUE(Exec(db, "CREATE TABLE packages (realname TEXT)"));
    // Sync takes no clock argument, so the stamp uses the real time rather than a fixed date.
    // EXPECT is used because ASSERT can't appear in a function that returns a value.
    EXPECT_TRUE(WriteIndexFreshness(db, {UtcNow(), std::nullopt}));
  }
  return ReadFile(path);
}

// Two keys are trusted and only one of them signed, so a match with either is enough.
TEST_F(SignedSyncTest, AValidSignatureLetsTheIndexIn) {
  Trust("other");
  Trust("repo");
  WriteOldIndex();
  const std::string stamped = StampedIndex(root_.Dir());
  std::string sig = Sign(key_, stamped);
  LoopbackServer server([&](const std::string& path) {
    // The signature is looked up at the index URL with ".sig" appended; any other path gets the
    // index.
    return path == "/m/index.db.sig" ? Response(200, sig)
                                     : Response(200, stamped);
  });
  Result<void> r = Sync(paths_, server.Url("/m/index.db"), lock_);
  ASSERT_TRUE(r.has_value()) << r.error().Message;
  EXPECT_EQ(ReadFile(paths_.IndexPath()), stamped);
  // The signature itself isn't kept beside the index.
  EXPECT_EQ(StateEntries(paths_),
            (std::vector<std::string>{"index.db", "keys"}));
}

TEST_F(SignedSyncTest, RefusalsKeepThePreviousIndex) {
  Trust("repo");
  const std::string dir = paths_.KeysDir();
  struct Case {
    const char* what;
    std::function<std::string()> sig;  // the .sig response
    std::string message;  // after "index signature: "; SIG for the .sig URL
    std::function<void()> setup;
  };
  const std::string bad_sig =
      "not a valid signature of the index by a trusted key (" + dir + ")";
  // Length decides which message comes out: 0 or 63 bytes reach verification and fail there, while
  // 64 plus a newline is 65 and is refused as too long. The last case has a valid signature, yet
  // one unreadable .pub file is enough to refuse the index.
  const Case cases[] = {
      {"signature of other bytes",
       [&] { return Response(200, Sign(key_, "other bytes")); },
       bad_sig,
       {}},
      {"garbage of the right length",
       [&] { return Response(200, std::string(64, 'x')); },
       bad_sig,
       {}},
      {"a signature cut short",
       [&] { return Response(200, Sign(key_, kNewIndex).substr(0, 63)); },
       bad_sig,
       {}},
      {"empty signature file", [&] { return Response(200, ""); }, bad_sig, {}},
      {"key of another pair",
       [&] { return Response(200, Sign(other_, kNewIndex)); },
       bad_sig,
       {}},
      {"no signature file",
       [&] { return Response(404, "not found"); },
       "no signature file at SIG (status code 404)",
       {}},
      {"server error",
       [&] { return Response(500, "oops"); },
       "SIG: status code 500, not 200",
       {}},
      {"longer than a signature",
       [&] { return Response(200, Sign(key_, kNewIndex) + "\n"); },
       "SIG: longer than 64 bytes, not a signature",
       {}},
      {"truncated key file beside a good one",
       [&] { return Response(200, Sign(key_, kNewIndex)); },
       dir + "/broken.pub: not an Ed25519 public key in PEM form",
       [&] {
         std::string pub = ReadFile(root_.Dir() + "/other.pub");
         std::ofstream(dir + "/broken.pub") << pub.substr(0, 40);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the broken key of an earlier round, which would otherwise decide every later case;
    // removing a file that isn't there is no error.
    std::filesystem::remove(dir + "/broken.pub");
    // Most cases have no setup, and calling an empty std::function would throw.
    if (c.setup) c.setup();
    WriteOldIndex();
    std::string before = ReadFile(paths_.IndexPath());
    LoopbackServer server([&](const std::string& path) {
      return path == "/i.sig" ? c.sig() : Response(200, kNewIndex);
    });
    const std::string sig_url = server.Url("/i.sig");
    Result<void> r = Sync(paths_, server.Url("/i"), lock_);
    ASSERT_FALSE(r.has_value());
    std::string want = c.message;
    // The server's URL is known only once it runs, so the marker in the table is replaced here.
    if (size_t at = want.find("SIG"); at != std::string::npos) {
      want.replace(at, 3, sig_url);
    }
    EXPECT_EQ(r.error().Message, "index signature: " + want);
    EXPECT_EQ(ReadFile(paths_.IndexPath()), before);
    EXPECT_EQ(StateEntries(paths_),
              (std::vector<std::string>{"index.db", "keys"}));
  }
}

TEST_F(SignedSyncTest, NoPubFileNoSignature) {
  // The name has to end in .pub to count as a key; the mention of *.pub in the text doesn't
  // matter.
  std::ofstream(paths_.KeysDir() + "/README") << "copy *.pub files here";
  LoopbackServer server(
      [](const std::string&) { return Response(200, kNewIndex); });
  ASSERT_TRUE(Sync(paths_, server.Url("/i"), lock_).has_value());
  EXPECT_EQ(ReadFile(paths_.IndexPath()), kNewIndex);
  // Without a key the signature must not even be requested, so a mirror that offers none still
  // works.
  for (const std::string& req : server.Requests()) {
    EXPECT_EQ(req.find(".sig"), std::string::npos) << req;
  }
}

}  // namespace
}  // namespace vorlets
