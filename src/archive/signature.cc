#include "archive/signature.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/read_file.h"
#include "base/unique_fd.h"
#include "base/write_full.h"

namespace vorlets {
namespace {

// Key files are small; anything larger is not one.
constexpr size_t kMaxKeyFile = size_t{64} * 1024;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct DirFree {
  void operator()(DIR* d) const { closedir(d); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

std::shared_ptr<EVP_PKEY> ownKey(EVP_PKEY* key) {
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// Only a regular file is a key file. The open doesn't wait: a FIFO would
// otherwise hold the run until something writes to it. A file longer than
// kMaxKeyFile is read one byte past it, and so is no key.
Result<std::string> readKeyFile(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) return SysFail("open " + path, errno);
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0) return SysFail("stat " + path, errno);
  if (!S_ISREG(st.st_mode)) return Fail(path + ": not a regular file");
  return ReadOpenFile(fd.Get(), path, kMaxKeyFile + 1);
}

// Refuses to ask for a pass phrase: encrypted keys fail to load.
int noPassphrase(char*, int, int, void*) { return -1; }

Result<Ed25519Key> readKey(const std::string& path, bool is_private) {
  const std::string kind = is_private ? "private" : "public";
  Result<std::string> pem = readKeyFile(path);
  if (!pem) return std::unexpected(pem.error());
  // Stays null when the file is too large, the BIO can't be made or the PEM doesn't parse; all
  // three end in the same message below.
  EVP_PKEY* key = nullptr;
  if (pem->size() <= kMaxKeyFile) {
    Bio bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    if (bio) {
      key = is_private
                ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase,
                                          nullptr)
                : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    }
  }
  std::fill(pem->begin(), pem->end(), '\0');
  std::shared_ptr<EVP_PKEY> owned = ownKey(key);
  // Both PEM readers accept other key types, such as RSA, so the type is checked separately.
  if (!owned || EVP_PKEY_id(owned.get()) != EVP_PKEY_ED25519) {
    return Fail(path + ": not an Ed25519 " + kind + " key in PEM form");
  }
  return Ed25519Key{path, std::move(owned)};
}

// Writes the PEM text held by `bio` to a new file `path` (O_EXCL, `mode`).
Result<void> writeNewFile(const std::string& path, BIO* bio, mode_t mode) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  UniqueFd fd(
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.Valid()) return SysFail("open " + path, errno);
  Result<void> w = WriteFull(
      fd.Get(), std::string_view(data, static_cast<size_t>(len)), path);
  if (w && fsync(fd.Get()) != 0) w = SysFail("sync " + path, errno);
  if (w && fd.Reset() != 0) w = SysFail("close " + path, errno);
  // A failed open has returned already, so this removes a file made here, not one that existed
  // before.
  if (!w) unlink(path.c_str());
  return w;
}

// Key files by name: a "*.pub" file is read as a trusted public key; one
// named as key material of another form is refused, since a key put there
// by mistake would otherwise leave the index unchecked without a word.
bool isKeyMaterialName(const std::string& name) {
  return name.ends_with(".pem") || name.ends_with(".key") ||
         name.ends_with(".der");
}

// True when the file at `path` holds a private key in PEM form.
bool holdsPrivateKey(const std::string& path) {
  Result<std::string> text = readKeyFile(path);
  if (!text) return false;
  const bool found = text->find("PRIVATE KEY-----") != std::string::npos;
  std::fill(text->begin(), text->end(), '\0');
  return found;
}

std::unexpected<Error> privateKeyFound(const std::string& path) {
  return Fail(path +
              ": a private key, which never belongs in the keys directory "
              "(only the public key, as a *.pub file)");
}

}  // namespace

Result<void> WriteKeyPair(const std::string& name) {
  const std::string key_path = name + ".key";
  const std::string pub_path = name + ".pub";
  for (const std::string& p : {key_path, pub_path}) {
    struct stat st {};
    // lstat also counts a dangling symbolic link as existing. Checking both names first avoids
    // making a private key file when the public name is taken; O_EXCL still catches a file that
    // appears later.
    if (lstat(p.c_str(), &st) == 0) return SysFail(p, EEXIST);
  }
  std::shared_ptr<EVP_PKEY> key =
      ownKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return Fail("keygen: Ed25519 key generation failed");
  // The private key's PEM text stays in OpenSSL's secure heap.
  Bio priv(BIO_new(BIO_s_secmem()));
  Bio pub(BIO_new(BIO_s_mem()));
  // With a null cipher the PKCS#8 text is written unencrypted, the only form readKey can load.
  if (!priv || !pub ||
      PEM_write_bio_PKCS8PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0,
                                    nullptr, nullptr) != 1 ||
      PEM_write_bio_PUBKEY(pub.get(), key.get()) != 1) {
    return Fail("keygen: can't encode the key pair");
  }
  if (Result<void> r = writeNewFile(key_path, priv.get(), 0600); !r) return r;
  if (Result<void> r = writeNewFile(pub_path, pub.get(), 0644); !r) {
    // A private key left without its public file would also block the next attempt with this name.
    unlink(key_path.c_str());
    return r;
  }
  return {};
}

Result<Ed25519Key> ReadPrivateKey(const std::string& path) {
  return readKey(path, true);
}

Result<Ed25519Key> ReadPublicKey(const std::string& path) {
  return readKey(path, false);
}

Result<std::string> SignBytes(const Ed25519Key& key, std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::string sig(kSignatureSize, '\0');
  size_t len = sig.size();
  // The digest argument is null because Ed25519 does its own hashing and takes the message whole,
  // in the one-shot call. len goes in as the buffer size and comes back as the signature's length.
  if (!ctx ||
      EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.Key.get()) !=
          1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()),
                     &len, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1 ||
      len != kSignatureSize) {
    return Fail(key.Path + ": signing failed");
  }
  return sig;
}

bool VerifyBytes(const Ed25519Key& key, std::string_view data,
                 std::string_view signature) {
  if (signature.size() != kSignatureSize) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Only 1 means a match; a mismatch and an OpenSSL error alike give false.
  return ctx &&
         EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr,
                              key.Key.get()) == 1 &&
         EVP_DigestVerify(
             ctx.get(),
             reinterpret_cast<const unsigned char*>(signature.data()),
             signature.size(),
             reinterpret_cast<const unsigned char*>(data.data()),
             data.size()) == 1;
}

Result<std::vector<Ed25519Key>> ReadTrustedKeys(const std::string& dir) {
  std::vector<Ed25519Key> keys;
  std::unique_ptr<DIR, DirFree> d(opendir(dir.c_str()));
  if (!d) {
    if (errno == ENOENT) return keys;
    return SysFail("open " + dir, errno);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return SysFail("read " + dir, errno);
      break;
    }
    std::string name = e->d_name;
    // Hidden files are skipped, but not one named by its extension alone
    // (".pub"): that is a key file copied under no name.
    const bool bare =
        name == ".pub" || name == ".pem" || name == ".key" || name == ".der";
    if (name.starts_with(".") && !bare) continue;
    if (name.ends_with(".pub") || isKeyMaterialName(name)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    if (isKeyMaterialName(name)) {
      if (name.ends_with(".key") || holdsPrivateKey(path)) {
        return privateKeyFound(path);
      }
      return Fail(path +
                  ": not a *.pub file; a trusted public key is read only "
                  "from a file named *.pub");
    }
    Result<Ed25519Key> key = ReadPublicKey(path);
    if (!key) {
      if (holdsPrivateKey(path)) return privateKeyFound(path);
      return std::unexpected(key.error());
    }
    keys.push_back(std::move(*key));
  }
  return keys;
}

}  // namespace vorlets
