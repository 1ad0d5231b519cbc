/*
 * Computes SHA-256 through an OpenSSL digest context that is set up on construction, fed piece by
 * piece and finished once as hex; the file helper drives it with successive reads.
 */
#include "archive/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace vorlets {
namespace {
constexpr size_t kChunkBytes = 1 << 20;
}  // namespace

void Sha256::CtxFree::operator()(EVP_MD_CTX* ctx) const {
  EVP_MD_CTX_free(ctx);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
}

void Sha256::Update(std::string_view bytes) {
  EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
}

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size_t{2} * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High four bits first: byte 0xa7 gives "a", then "7", so the 32 digest bytes make 64
    // characters.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xf]);
  }
  return hex;
}

Result<std::string> Sha256HexOfFile(int fd, const std::string& path) {
  // Only a read-ahead hint: the result is ignored because a descriptor that refuses it, such as a
  // pipe, still reads the same bytes.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Left uninitialised: only the bytes read are touched, so a small file
  // costs a page or two of the buffer, not all of it.
  auto buffer = std::make_unique_for_overwrite<char[]>(kChunkBytes);
  Sha256 sha;
  for (;;) {
    ssize_t n = read(fd, buffer.get(), kChunkBytes);
    if (n < 0) {
      // A signal came before any byte was read, so trying again neither skips nor repeats data.
      if (errno == EINTR) continue;
      return SysFail("read " + path, errno);
    }
    if (n == 0) break;
    sha.Update(std::string_view(buffer.get(), static_cast<size_t>(n)));
  }
  return sha.HexDigest();
}

}  // namespace vorlets
