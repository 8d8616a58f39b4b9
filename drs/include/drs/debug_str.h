#pragma once
// Quoted, escaped rendering of text for error messages and debug output.

#include <string>
#include <string_view>

namespace drs {

/// Renders `text` between double quotes. Backslash and double quote are
/// preceded by a backslash; tab, carriage return, line feed and NUL become
/// \t \r \n \0; combining marks (Grapheme_Extend), control and other
/// non-printable characters (general categories Cc, Cf, Cs, Co, Cn, Zl, Zp,
/// and Zs other than U+0020) become \u{hex} with lower-case hex digits.
/// Everything else, the single quote and non-ASCII letters included, is
/// copied unchanged. A byte that does not start a valid UTF-8 sequence is
/// written as \x followed by two upper-case hex digits (\xFF), so no input
/// is lost and none makes the function fail.
std::string debug_quoted(std::string_view text);

/// Appends the rendering of `debug_quoted` to `out`.
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace drs
