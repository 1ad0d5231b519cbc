/*
 * Creates signing keys and signs an index with them. RunKeygen leaves the work to WriteKeyPair.
 * RunSign checks its arguments, reads the key, sets the expiry if asked, signs the file's bytes
 * and writes the signature beside the index. That order matters: what can fail without side
 * effects comes first, and the bytes are signed only after their last change.
 */
#include <string>

#include "archive/signature.h"
#include "args.h"
#include "base/mapped_file.h"
#include "base/print.h"
#include "base/replace_file.h"
#include "base/utc_time.h"
#include "commands.h"
#include "duration.h"
#include "repo/index_build.h"

namespace vorlets::repo {
namespace {

constexpr std::string_view kKeygenHelp =
    "usage: vorlets-repo keygen NAME\n"
    "\n"
    "Writes a new Ed25519 key pair: NAME.key, the private key (PKCS#8 PEM,\n"
    "mode 0600; keep it off the mirror), and NAME.pub, the public key\n"
    "(SubjectPublicKeyInfo PEM) that clients trust by copying it into\n"
    "/opt/vorlets/vorlets/keys/. Existing files are never overwritten.\n";

constexpr std::string_view kSignHelp =
    "usage: vorlets-repo sign --key NAME.key [--valid-for DURATION] INDEX.db\n"
    "\n"
    "Writes INDEX.db.sig, the 64-byte Ed25519 signature of INDEX.db's bytes.\n"
    "Publish it beside the index; `openssl pkeyutl -verify -pubin -inkey\n"
    "NAME.pub -rawin -in INDEX.db -sigfile INDEX.db.sig` checks it.\n"
    "\n"
    "  --key FILE             the private key written by keygen\n"
    "  --valid-for DURATION   first make the index expire DURATION from now\n"
    "                         (90s, 30m, 12h, 7d, 2w: seconds, minutes,\n"
    "                         hours, days, weeks), with a new generation;\n"
    "                         clients refuse it after that. Without it the\n"
    "                         expiry stays as it is (none for a new index).\n";

}  // namespace

int RunKeygen(const Args& args) {
  std::string error;
  std::optional<ParsedArgs> p = ParseArgs(args, {}, &error);
  if (!p) return UsageError("keygen", error);
  if (p->Help) return Help(kKeygenHelp);
  // The operand is the common stem of two files, so a second one is refused, not taken as another
  // key.
  if (p->Operands.size() != 1) {
    return UsageError("keygen",
                      p->Operands.empty() ? "missing NAME" : "one NAME only");
  }
  if (Result<void> r = WriteKeyPair(p->Operands[0]); !r) {
    return Failed(r.error().Message);
  }
  return 0;
}

int RunSign(const Args& args) {
  std::string error;
  std::optional<ParsedArgs> p =
      ParseArgs(args, {{"--key", ""}, {"--valid-for", ""}}, &error);
  if (!p) return UsageError("sign", error);
  if (p->Help) return Help(kSignHelp);
  if (p->Values[0].empty()) return UsageError("sign", "needs --key NAME.key");
  if (p->Operands.size() != 1) {
    return UsageError(
        "sign", p->Operands.empty() ? "missing INDEX.db" : "one INDEX.db only");
  }
  std::optional<int64_t> valid_for;
  if (!p->Values[1].empty()) {
    // Parsed before any file is opened, so a mistyped duration is a usage error and changes
    // nothing.
    valid_for = ParseDuration(p->Values[1][0]);
    if (!valid_for) {
      return UsageError("sign",
                        "--valid-for takes a duration such as 7d or "
                        "12h, not \"" +
                            p->Values[1][0] + "\"");
    }
  }
  const std::string& index = p->Operands[0];
  // Read before SetIndexExpiry: a key that can't be read then leaves the index, and any signature
  // already made for it, as they were.
  Result<Ed25519Key> key = ReadPrivateKey(p->Values[0][0]);
  if (!key) return Failed(key.error().Message);
  if (valid_for) {
    // Must come before the file is mapped and signed, since a later change would leave the
    // signature not matching. "12h" sets the expiry to now + 43200 seconds.
    if (Result<void> r = SetIndexExpiry(index, UtcNow() + *valid_for); !r) {
      return Failed(r.error().Message);
    }
  }
  Result<MappedFile> bytes = MappedFile::Open(index);
  if (!bytes) return Failed(bytes.error().Message);
  Result<std::string> sig = SignBytes(*key, bytes->Bytes());
  if (!sig) return Failed(sig.error().Message);
  const std::string sig_path = index + ".sig";
  // For i.db in process 4711, n = 2 gives "i.db.sig.tmp-4711-2". The process id keeps two signers
  // running at once on different names, and the file lies in the directory of its target.
  const std::string prefix =
      sig_path + ".tmp-" + std::to_string(getpid()) + "-";
  Result<ReplacingFile> out = ReplacingFile::Create(
      sig_path, [&](int n) { return prefix + std::to_string(n); }, 0666,
      sig_path);
  if (!out) return Failed(out.error().Message);
  // A failed write returns before Commit, so a partly written signature is never committed.
  if (Result<void> r = out->Write(*sig); !r) return Failed(r.error().Message);
  if (Result<void> r = out->Commit(); !r) return Failed(r.error().Message);
  return 0;
}

}  // namespace vorlets::repo
