/*
 * Turns lines into words and words back into quoted text, matches depot paths against wildcards,
 * and prints counts and byte amounts. quoteWord quotes what splitWords would otherwise split, drop
 * or read as a comment, so the two must change together. The functions share no state;
 * matchWildcards hands its work to the recursive matchFrom.
 */
#include "dvsim/text.h"

#include <cstdint>

#include "util/format.h"

namespace dvsim {

using corvane::errorf;
using corvane::ErrorKind;
using corvane::fail;
using corvane::Result;

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

Result<std::vector<std::string>> splitWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && isBlank(line[i])) {
      ++i;
    }
    // A # counts only here, at the start of a word, so a#b stays one word.
    if (i == line.size() || line[i] == '#') {
      return words;
    }
    std::string word;
    bool quoted = false;
    while (i < line.size() && (quoted || !isBlank(line[i]))) {
      const char c = line[i++];
      // A quote may open or close inside a word and is itself dropped: a"b c"d gives ab cd, and ""
      // gives an empty word.
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      // Outside quotes a backslash is an ordinary character.
      if (!quoted || c != '\\') {
        word += c;
        continue;
      }
      // A line that ends in a backslash leaves quoted set, so the check after the loop reports an
      // unterminated quote.
      if (i == line.size()) {
        break;
      }
      const char e = line[i++];
      switch (e) {
        case 'n':
          word += '\n';
          break;
        case 't':
          word += '\t';
          break;
        case 'r':
          word += '\r';
          break;
        case 'x': {
          const int hi = i < line.size() ? hexValue(line[i]) : -1;
          const int lo = i + 1 < line.size() ? hexValue(line[i + 1]) : -1;
          if (hi < 0 || lo < 0) {
            return fail(ErrorKind::Parse, "bad \\x escape");
          }
          word += static_cast<char>(hi * 16 + lo);
          i += 2;
          break;
        }
        case '"':
        case '\\':
          word += e;
          break;
        default:
          return fail(errorf(ErrorKind::Parse, "unknown escape \\%s", std::string(1, e)));
      }
    }
    if (quoted) {
      return fail(ErrorKind::Parse, "unterminated quote");
    }
    words.push_back(std::move(word));
  }
}

std::string quoteWord(std::string_view word) {
  // An empty word has to be quoted or it would vanish, and a leading # would start a comment.
  bool bare = !word.empty() && word[0] != '#';
  for (const char c : word) {
    // Unsigned, so that bytes from 0x80 up do not fall under the control-character test and stay
    // as they are.
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || c == '"' || c == '\\' || u == 0x7F) {
      bare = false;
    }
  }
  if (bare) {
    return std::string(word);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : word) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < ' ' || u == 0x7F) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

bool hasWildcards(std::string_view pattern) {
  return pattern.find('*') != std::string_view::npos ||
         pattern.find("...") != std::string_view::npos;
}

namespace {

bool matchFrom(std::string_view pattern, std::size_t p, std::string_view path, std::size_t s) {
  while (p < pattern.size()) {
    // compare stops at the pattern's end, so one or two dots left there are matched literally.
    if (pattern.compare(p, 3, "...") == 0) {
      if (p + 3 == pattern.size()) {
        return true;
      }
      for (std::size_t k = s; k <= path.size(); ++k) {
        if (matchFrom(pattern, p + 3, path, k)) {
          return true;
        }
      }
      return false;
    }
    if (pattern[p] == '*') {
      for (std::size_t k = s; k <= path.size(); ++k) {
        if (matchFrom(pattern, p + 1, path, k)) {
          return true;
        }
        // The slash's own position is still tried, as the star may end right before it; going
        // further would cross into a directory. So *.c matches a.c but not x/a.c.
        if (k < path.size() && path[k] == '/') {
          break;
        }
      }
      return false;
    }
    if (s == path.size() || pattern[p] != path[s]) {
      return false;
    }
    ++p;
    ++s;
  }
  return s == path.size();
}

}  // namespace

bool matchWildcards(std::string_view pattern, std::string_view path) {
  return matchFrom(pattern, 0, path, 0);
}

std::string formatCount(std::uint64_t n, bool separators) {
  std::string digits = std::to_string(n);
  if (!separators) {
    return digits;
  }
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Tests how many digits are still to come: 1234567 gets commas at i = 1 and i = 4, and i > 0
    // keeps 123456 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      out += ',';
    }
    out += digits[i];
  }
  return out;
}

std::string humanBytes(std::uint64_t bytes, HumanForm form) {
  static constexpr const char* kLetters[] = {"B", "K", "M", "G", "T", "P"};
  static constexpr const char* kSuffixed[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  const char* const* units = form == HumanForm::Letter ? kLetters : kSuffixed;
  if (bytes < 1024 && form == HumanForm::Suffix) {
    return std::to_string(bytes) + "B";
  }
  // Tenths of the unit, rounded, computed in integers so every platform
  // prints the same text.
  int unit = 0;
  std::uint64_t scale = 1;
  while (unit < 5 && bytes >= scale * 1024) {
    scale *= 1024;
    ++unit;
  }
  __extension__ typedef unsigned __int128 Wide;  // bytes * 10 may not fit 64 bits
  // Adding half the scale rounds to the nearest tenth: 1536 gives (15360 + 512) / 1024 = 15,
  // printed as 1.5K in the letter form.
  std::uint64_t tenths =
      static_cast<std::uint64_t>((static_cast<Wide>(bytes) * 10 + scale / 2) / scale);
  // Rounding can reach 1024.0 of a unit: 1048575 bytes give 10240 tenths of K, which become 10
  // tenths of M, so 1.0M is printed and not 1024.0K.
  if (tenths >= 10240 && unit < 5) {
    tenths = (tenths + 512) / 1024;
    ++unit;
  }
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + units[unit];
}

}  // namespace dvsim
