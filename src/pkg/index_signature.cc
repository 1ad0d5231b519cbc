/*
 * Checks a downloaded index against a detached signature fetched from beside it. The trusted keys
 * are read first, and without one nothing is fetched; otherwise the signature is held in memory
 * and tried against the mapped index with each key until one fits.
 */
#include "pkg/index_signature.h"

#include <optional>
#include <vector>

#include "archive/signature.h"
#include "base/mapped_file.h"
#include "net/http_client.h"

namespace vorlets {
namespace {

constexpr const char* kPrefix = "index signature: ";

std::unexpected<Error> sigFail(const std::string& why) {
  return Fail(kPrefix + why);
}

// The body of URL.sig, refused when longer than a signature.
Result<std::string> fetchSignature(const std::string& sig_url) {
  std::string body;
  // Set only for a status other than 200, so an empty value later means the response was accepted.
  std::optional<long> status;
  HttpHandler handler;
  handler.OnResponse = [&](const HttpResponseHead& head) {
    if (head.Status == 200) return true;
    status = head.Status;
    return false;
  };
  handler.OnBody = [&](std::string_view chunk) -> Result<void> {
    // Tested before appending, so `body` never outgrows kSignatureSize: at a limit of 64, 60 bytes
    // held and a chunk of 5 are refused.
    if (body.size() + chunk.size() > kSignatureSize) {
      return Fail(sig_url + ": longer than " + std::to_string(kSignatureSize) +
                  " bytes, not a signature");
    }
    body.append(chunk);
    return {};
  };
  Result<void> got = HttpGet(sig_url, handler);
  if (!got) return sigFail(got.error().Message);
  if (status == 404) {
    return sigFail("no signature file at " + sig_url + " (status code 404)");
  }
  if (status) {
    return sigFail(sig_url + ": status code " + std::to_string(*status) +
                   ", not 200");
  }
  return body;
}

}  // namespace

Result<bool> VerifyIndexSignature(const Paths& paths, const std::string& url,
                                  const std::string& downloaded) {
  Result<std::vector<Ed25519Key>> keys = ReadTrustedKeys(paths.KeysDir());
  if (!keys) return sigFail(keys.error().Message);
  if (keys->empty()) return false;
  Result<std::string> sig = fetchSignature(url + ".sig");
  // Passed on as it is, because fetchSignature has already added the prefix.
  if (!sig) return std::unexpected(sig.error());
  Result<MappedFile> index = MappedFile::Open(downloaded);
  if (!index) return sigFail(index.error().Message);
  for (const Ed25519Key& key : *keys) {
    if (VerifyBytes(key, index->Bytes(), *sig)) return true;
  }
  return sigFail("not a valid signature of the index by a trusted key (" +
                 paths.KeysDir() + ")");
}

}  // namespace vorlets
