// The rule for a package's name, which becomes one path component under the
// package root: checked by the installer and the upgrader before unpacking,
// by the resolution before a realname is acquired, by the remover before it
// deletes anything, and by the repository tool before an archive is packed
// or listed.
#pragma once

#include <string>

#include "base/error.h"

namespace vorlets {

// A name must be a plain directory name of its own under the package root:
// not empty, ".", "..", longer than 255 bytes, nor holding "/" or a NUL
// byte; failure `invalid package name "X"` with X quoted. Nor may it be the
// state directory's name: `reserved package name "vorlets": it names the
// state directory`.
Result<void> ValidatePackageName(const std::string& name);

}  // namespace vorlets
