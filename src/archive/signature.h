// Index signatures: Ed25519 (pure, RFC 8032) through OpenSSL. A signature
// file holds the 64 raw bytes of the signature of a file's whole content, so
// that `openssl pkeyutl -verify -pubin -inkey NAME.pub -rawin -in FILE
// -sigfile FILE.sig` checks it. Private keys are PKCS#8 PEM files, public
// keys SubjectPublicKeyInfo PEM files.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace vorlets {

inline constexpr size_t kSignatureSize = 64;

// Writes a new key pair: NAME.key (mode 0600) and NAME.pub (0644 before the
// umask). Refuses when either file exists ("NAME.key: file exists"); after
// a failure neither new file is left.
Result<void> WriteKeyPair(const std::string& name);

// An Ed25519 key read from a PEM file.
struct Ed25519Key {
  std::string Path;
  std::shared_ptr<EVP_PKEY> Key;
};

// Failures: "open PATH: ...", "PATH: not a regular file" (a FIFO, a
// directory, a device: refused without waiting), "PATH: not an Ed25519
// private key in PEM form" (public: "... public key ..."); encrypted private
// keys are refused.
Result<Ed25519Key> ReadPrivateKey(const std::string& path);
Result<Ed25519Key> ReadPublicKey(const std::string& path);

// The 64-byte signature of `data`.
Result<std::string> SignBytes(const Ed25519Key& key, std::string_view data);

// True when `signature` is a valid signature of `data` by `key`.
bool VerifyBytes(const Ed25519Key& key, std::string_view data,
                 std::string_view signature);

// The public keys of the "*.pub" files of `dir`, by file name. Empty when
// `dir` does not exist or holds none; other files (a README, "old.pub.bak")
// are ignored, and so are names that begin with a dot (but ".pub", ".pem",
// ".key" and ".der" themselves, which are read as such). Failures: a
// directory that can't be listed, any key file that can't be read or
// parsed, and any "*.pem", "*.key" or "*.der" file, named: "PATH: a private
// key, which never belongs in the keys directory (...)" for a "*.key" file
// or any that holds a private key, "PATH: not a *.pub file; ..." for
// another.
Result<std::vector<Ed25519Key>> ReadTrustedKeys(const std::string& dir);

}  // namespace vorlets
