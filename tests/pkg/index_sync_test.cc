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
#include <sstream>
#include <string>
#include <vector>

#include "base/paths.h"
#include "testutil/loopback_server.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

using testutil::LoopbackServer;
using testutil::Response;

// An unreadable file gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The order is whatever directory_iterator gives. Tests that expect one entry compare directly; a
// test with several must sort first.
std::vector<std::string> StateEntries(const Paths& paths) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(paths.StateDir)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fatal here, so that gtest skips the body and no socket is opened outside the sandbox.
    const char* stage = std::getenv("VORLETS_SANDBOX_STAGE");
    ASSERT_TRUE(stage != nullptr && std::string(stage) == "ready")
        << "must run inside tests/sandbox/run";
    // Removed so that a test which writes no old index shows Sync making the directory itself.
    std::filesystem::remove_all(paths_.StateDir);
    // Requests must reach the loopback server directly, not a proxy named in the environment.
    unsetenv("http_proxy");
    unsetenv("all_proxy");
    unsetenv("ALL_PROXY");
    // Fixes the modes that new files and directories get: 0666 without 022 is 0644, and 0777
    // without 022 is 0755.
    umask(022);
  }
  // Longer than the replacement on purpose: a write in place without truncation would leave the
  // end of this text.
  void WriteOldIndex() {
    std::filesystem::create_directories(paths_.StateDir);
    std::ofstream(paths_.IndexPath(), std::ios::binary)
        << "old index, longer than the new one";
  }
  testing::TempRoot root_;
  // Bound to root_, so the order of these two members matters.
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
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // Also shows that no temporary file remains beside the index.
  EXPECT_EQ(StateEntries(paths_), std::vector<std::string>{"index.db"});
}

TEST_F(SyncTest, MakesTheStateDirectory) {
  LoopbackServer server([](const std::string&) { return Response(200, ""); });
  ASSERT_TRUE(Sync(paths_, server.Url("/i"), lock_).has_value());
  struct stat st;
  ASSERT_EQ(stat(paths_.StateDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat(paths_.IndexPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(SyncTest, FailuresKeepThePreviousIndex) {
  // A success code other than 200 is refused too. In the last response 7 of 1000 announced bytes
  // arrive, hence 1000 - 7 = 993 in the message.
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
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Written anew in each round, so every failure is tested against an existing index.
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
  // These have the full form, two groups of digits after ".sync-" and nothing more, and must be
  // gone after the next sync.
  const std::vector<std::string> leftovers = {"index.db.sync-123-0",
                                              "index.db.sync-4194303-17"};
  // Near misses of that form, which the cleanup must leave alone, with one unrelated name.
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
  // The lock stays with the caller after Sync returns.
  EXPECT_TRUE(lock_.Held());
  std::vector<std::string> want = kept;
  want.push_back("index.db");
  std::vector<std::string> got = StateEntries(paths_);
  // Both lists are sorted because the directory order is unspecified and "index.db" was added at
  // the end.
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

// With no server to answer, Sync fails before it touches the disk: even the state directory isn't
// made.
TEST_F(SyncTest, NoResponseWritesNothing) {
  Result<void> r = Sync(paths_, "http://127.0.0.1:1/i", lock_);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message.starts_with("Get \"http://127.0.0.1:1/i\": "))
      << r.error().Message;
  EXPECT_FALSE(std::filesystem::exists(paths_.StateDir));
}

}  // namespace
}  // namespace vorlets
