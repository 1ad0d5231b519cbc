#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/paths.h"

namespace vorlets {

// The user's one-word answer to the confirmation question.
using AnswerSource = std::function<std::string()>;

// Removes an installed package after the user confirms with y or Y (asked
// after the question is printed): runs its remove.sh, deletes its install
// directory, deletes its registry row. A registry that can't be opened ends
// the run (Ending::kExit).
Result<void> Unninstall(const Paths& paths, const std::string& realname,
                        const AnswerSource& answer);

}  // namespace vorlets
