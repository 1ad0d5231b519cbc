// The signature check of a downloaded package index. It is on when the keys
// directory (Paths::KeysDir) holds at least one "*.pub" file: the index at
// URL is then accepted only with a signature file at URL + ".sig" that
// verifies the downloaded bytes under one of those keys.
#pragma once

#include <string>

#include "base/error.h"
#include "base/paths.h"

namespace vorlets {

// Succeeds at once, with false, when no key is trusted. Otherwise downloads
// URL.sig (at most 64 bytes are taken) and checks it against the file at
// `downloaded`. Every failure begins with "index signature: " and says why:
// a key file or the keys directory that can't be read or parsed (even when
// another key would verify), no response, a status other than 200, an
// overlong signature file, or no trusted key that verifies the signature.
// True when a trusted key verified the signature. Touches no file.
Result<bool> VerifyIndexSignature(const Paths& paths, const std::string& url,
                                  const std::string& downloaded);

}  // namespace vorlets
