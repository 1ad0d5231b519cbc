// SHA-256 over a stream, through OpenSSL's EVP interface (which uses the
// CPU's SHA instructions where there are any).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace vorlets {

class Sha256 {
 public:
  Sha256();
  void Update(std::string_view bytes);
  // The digest as 64 lowercase hexadecimal characters. Ends the stream.
  std::string HexDigest();

 private:
  struct CtxFree {
    void operator()(EVP_MD_CTX* ctx) const;
  };
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx_;
};

// Reads `fd` from its current offset to the end in large chunks. A read
// failure gives "read <path>: <system text>".
Result<std::string> Sha256HexOfFile(int fd, const std::string& path);

}  // namespace vorlets
