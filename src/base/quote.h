#pragma once

#include <string>
#include <string_view>

namespace vorlets {

// `text` in double quotes with backslash escapes: \" \\ \a \b \f \n \r \t \v,
// other control characters and DEL as \xNN, bytes that are not valid UTF-8
// as \xNN, U+0080..U+009F and other non-printable code points as \uNNNN;
// printable UTF-8 is kept as it is. Used for names in error texts
// (`invalid package name "a/b"`) and for URLs in request failures.
std::string Quote(std::string_view text);

}  // namespace vorlets
