#include "archive/signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testutil/temp_root.h"

namespace vorlets {
namespace {

using testing::ReadFile;
using testing::TempRoot;
using testing::WriteFile;

TEST(SignatureTest, KeyPairSignsAndVerifies) {
  TempRoot root;
  const std::string name = root.Dir() + "/repo";
  ASSERT_TRUE(WriteKeyPair(name).has_value());
  struct stat st {};
  ASSERT_EQ(stat((name + ".key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(
      ReadFile(name + ".key").starts_with("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_TRUE(
      ReadFile(name + ".pub").starts_with("-----BEGIN PUBLIC KEY-----\n"));

  Result<Ed25519Key> priv = ReadPrivateKey(name + ".key");
  ASSERT_TRUE(priv.has_value()) << priv.error().Message;
  Result<Ed25519Key> pub = ReadPublicKey(name + ".pub");
  ASSERT_TRUE(pub.has_value()) << pub.error().Message;
  Result<std::string> sig = SignBytes(*priv, "index bytes");
  ASSERT_TRUE(sig.has_value());
  EXPECT_EQ(sig->size(), kSignatureSize);
  EXPECT_TRUE(VerifyBytes(*pub, "index bytes", *sig));
  EXPECT_FALSE(VerifyBytes(*pub, "index bytes!", *sig));
  EXPECT_FALSE(VerifyBytes(*pub, "index bytes", sig->substr(1)));
  std::string flipped = *sig;
  flipped[10] ^= 1;
  EXPECT_FALSE(VerifyBytes(*pub, "index bytes", flipped));
  // Another pair's key doesn't verify it.
  ASSERT_TRUE(WriteKeyPair(root.Dir() + "/other").has_value());
  Result<Ed25519Key> other = ReadPublicKey(root.Dir() + "/other.pub");
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(VerifyBytes(*other, "index bytes", *sig));
  // An empty file signs too.
  Result<std::string> empty = SignBytes(*priv, "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(VerifyBytes(*pub, "", *empty));
}

TEST(SignatureTest, KeygenNeverOverwrites) {
  TempRoot root;
  const std::string name = root.Dir() + "/k";
  WriteFile(name + ".pub", "mine");
  Result<void> r = WriteKeyPair(name);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message, name + ".pub: file exists");
  EXPECT_EQ(ReadFile(name + ".pub"), "mine");
  EXPECT_FALSE(std::filesystem::exists(name + ".key"));
  std::filesystem::remove(name + ".pub");
  WriteFile(name + ".key", "secret");
  r = WriteKeyPair(name);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message, name + ".key: file exists");
  EXPECT_EQ(ReadFile(name + ".key"), "secret");
  EXPECT_FALSE(std::filesystem::exists(name + ".pub"));
}

TEST(SignatureTest, UnusableKeyFiles) {
  TempRoot root;
  const std::string name = root.Dir() + "/k";
  ASSERT_TRUE(WriteKeyPair(name).has_value());
  std::string pub = ReadFile(name + ".pub");
  std::string priv = ReadFile(name + ".key");
  struct {
    const char* what;
    std::string content;
    bool is_private;
    std::string message;
  } cases[] = {
      {"truncated public key", pub.substr(0, pub.size() / 2), false,
       ": not an Ed25519 public key in PEM form"},
      {"empty", "", false, ": not an Ed25519 public key in PEM form"},
      {"private key as public", priv, false,
       ": not an Ed25519 public key in PEM form"},
      {"public key as private", pub, true,
       ": not an Ed25519 private key in PEM form"},
      {"truncated private key", priv.substr(0, 60), true,
       ": not an Ed25519 private key in PEM form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = root.Dir() + "/case.pem";
    WriteFile(path, c.content);
    Result<Ed25519Key> k =
        c.is_private ? ReadPrivateKey(path) : ReadPublicKey(path);
    ASSERT_FALSE(k.has_value());
    EXPECT_EQ(k.error().Message, path + c.message);
  }
  Result<Ed25519Key> missing = ReadPublicKey(root.Dir() + "/none.pub");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message,
            "open " + root.Dir() + "/none.pub: no such file or directory");
}

TEST(SignatureTest, TrustedKeysAreThePubFiles) {
  TempRoot root;
  const std::string dir = root.Dir() + "/keys";
  Result<std::vector<Ed25519Key>> none = ReadTrustedKeys(dir);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  std::filesystem::create_directories(dir);
  WriteFile(dir + "/README", "not a key");
  WriteFile(dir + "/.hidden.pub", "not a key either");
  WriteFile(dir + "/old.pub.bak", "not a key either");
  ASSERT_TRUE(ReadTrustedKeys(dir)->empty());
  // The pairs are made elsewhere: only their public halves are trusted.
  ASSERT_TRUE(WriteKeyPair(root.Dir() + "/b").has_value());
  ASSERT_TRUE(WriteKeyPair(root.Dir() + "/a").has_value());
  std::filesystem::copy_file(root.Dir() + "/b.pub", dir + "/b.pub");
  std::filesystem::copy_file(root.Dir() + "/a.pub", dir + "/a.pub");
  Result<std::vector<Ed25519Key>> keys = ReadTrustedKeys(dir);
  ASSERT_TRUE(keys.has_value()) << keys.error().Message;
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].Path, dir + "/a.pub");
  EXPECT_EQ((*keys)[1].Path, dir + "/b.pub");
  // One broken key spoils the set.
  WriteFile(dir + "/c.pub", "-----BEGIN PUBLIC KEY-----\nMCowBQ\n");
  keys = ReadTrustedKeys(dir);
  ASSERT_FALSE(keys.has_value());
  EXPECT_EQ(keys.error().Message,
            dir + "/c.pub: not an Ed25519 public key in PEM form");
}

// A "*.pub" that isn't a regular file fails the set at once, naming it; a
// FIFO nobody writes to doesn't hold the reader. A link to a key is a key.
TEST(SignatureTest, TrustedKeysAreRegularFiles) {
  struct {
    const char* what;
    void (*make)(const std::string& path);
  } cases[] = {
      {"FIFO",
       [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
      {"directory",
       [](const std::string& p) { std::filesystem::create_directories(p); }},
      {"device",
       [](const std::string& p) {
         std::filesystem::create_symlink("/dev/null", p);
       }},
  };
  for (const auto& c : cases) {
    TempRoot root;
    const std::string dir = root.Dir() + "/keys";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(WriteKeyPair(root.Dir() + "/a").has_value());
    std::filesystem::copy_file(root.Dir() + "/a.pub", dir + "/a.pub");
    c.make(dir + "/b.pub");
    Result<std::vector<Ed25519Key>> keys = ReadTrustedKeys(dir);
    ASSERT_FALSE(keys.has_value()) << c.what;
    EXPECT_EQ(keys.error().Message, dir + "/b.pub: not a regular file")
        << c.what;
  }
  TempRoot root;
  const std::string dir = root.Dir() + "/keys";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(WriteKeyPair(root.Dir() + "/a").has_value());
  std::filesystem::create_symlink(root.Dir() + "/a.pub", dir + "/a.pub");
  Result<std::vector<Ed25519Key>> keys = ReadTrustedKeys(dir);
  ASSERT_TRUE(keys.has_value()) << keys.error().Message;
  EXPECT_EQ(keys->size(), 1u);
}

// Key material under another name than *.pub fails the set, naming the
// file, beside a good key too: a private key is named as such, wherever it
// is found. Nothing else is read.
TEST(SignatureTest, OtherKeyFilesInTheKeysDirectoryFailTheSet) {
  TempRoot root;
  ASSERT_TRUE(WriteKeyPair(root.Dir() + "/pair").has_value());
  const std::string priv = ReadFile(root.Dir() + "/pair.key");
  const std::string pub = ReadFile(root.Dir() + "/pair.pub");
  const std::string private_key =
      ": a private key, which never belongs in the keys directory (only the "
      "public key, as a *.pub file)";
  const std::string not_pub =
      ": not a *.pub file; a trusted public key is read only from a file "
      "named *.pub";
  struct {
    std::string name;
    std::string content;
    std::string message;  // after the path
  } cases[] = {
      {"pair.key", priv, private_key},
      {"pair.key", "anything at all", private_key},
      {"pair.pem", priv, private_key},
      {"pair.der", priv, private_key},
      {"pair.pem", pub, not_pub},
      {"pair.der", "\x30\x2a\x30\x05", not_pub},
      {"secret.pub", priv, private_key},
      {".pub", "", ": not an Ed25519 public key in PEM form"},
      {"empty.pub", "", ": not an Ed25519 public key in PEM form"},
  };
  for (const auto& c : cases) {
    for (bool beside_good_key : {false, true}) {
      SCOPED_TRACE(c.name + (beside_good_key ? " beside a good key" : ""));
      TempRoot keys_root;
      const std::string dir = keys_root.Dir() + "/keys";
      std::filesystem::create_directories(dir);
      if (beside_good_key) WriteFile(dir + "/good.pub", pub);
      WriteFile(dir + "/" + c.name, c.content);
      Result<std::vector<Ed25519Key>> keys = ReadTrustedKeys(dir);
      ASSERT_FALSE(keys.has_value());
      EXPECT_EQ(keys.error().Message, dir + "/" + c.name + c.message);
    }
  }
}

}  // namespace
}  // namespace vorlets
