#pragma once
// The JSON string form the checkpoint file uses.

#include <string>
#include <string_view>

namespace corvane {

/// Appends s as a JSON string in double quotes. Escapes \" \\ \n \r \t \b \f,
/// other control characters as \u00xx; also "<", ">", "&", U+2028 and U+2029
/// as \u escapes, so the text is safe to embed anywhere; every byte that is not
/// valid UTF-8 becomes \ufffd. All other characters are written as they are.
void appendJsonString(std::string& out, std::string_view s);

}  // namespace corvane
