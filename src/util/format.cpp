/*
 * Turns values into message text, and quoted text back into bytes. formatArgs and errorfArgs share
 * fill, which walks the format once and takes arguments strictly in order; errorfArgs also learns
 * from it which Error to wrap. quote and unquotePrefix are a pair: the escapes one writes the
 * other must read, so a change to either needs a matching change in the other.
 */
#include "util/format.h"

#include <array>
#include <charconv>

#include "util/utf8.h"

namespace corvane {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` hex digits, highest first and zero padded: 0x1B with 2 digits starts at
// shift 4 and gives 1, then b.
void appendHexEscape(std::string& out, char prefix, std::uint32_t value, int digits) {
  out += '\\';
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kHex[(value >> shift) & 0xF];
  }
}

template <typename T>
void appendInteger(std::string& out, T value) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
  // out of room and its error code can be ignored.
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  (void)ec;
  out.append(buf.data(), end);
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    // Runs of printable ASCII, most of any text, go in whole: every rule
    // below would copy them byte for byte.
    std::size_t plain = i;
    // Bytes from 0x80 up fail one of the two range tests whether char is signed (they are
    // negative) or unsigned (they exceed '~'), so multi-byte characters end the run and reach the
    // decoder.
    while (plain < s.size() && s[plain] >= ' ' && s[plain] <= '~' && s[plain] != '"' &&
           s[plain] != '\\') {
      ++plain;
    }
    if (plain > i) {
      out.append(s.substr(i, plain - i));
      i = plain;
      continue;
    }
    const utf8::Decoded d = utf8::decode(s, i);
    if (!d.valid) {
      appendHexEscape(out, 'x', static_cast<unsigned char>(s[i]), 2);
      // Skips a single byte, so decoding resumes right after it and a valid character behind a
      // stray byte is kept.
      i += 1;
      continue;
    }
    const char32_t r = d.rune;
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (utf8::isPrint(r)) {
          out.append(s.substr(i, d.size));
        } else if (r < 0x20 || r == 0x7F) {
          appendHexEscape(out, 'x', r, 2);
        } else if (r < 0x10000) {
          // Four digits reach 0xFFFF; a larger code point needs the eight-digit form.
          appendHexEscape(out, 'u', r, 4);
        } else {
          appendHexEscape(out, 'U', r, 8);
        }
    }
    i += d.size;
  }
  out += '"';
  return out;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  // Setting bit 0x20 folds upper case to lower: 'B' (0x42) becomes 'b' (0x62), value 11.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
    return (c | 0x20) - 'a' + 10;
  }
  return -1;
}

// The value of `digits` hex digits at s[i], or -1.
std::int64_t hexAt(std::string_view s, std::size_t i, std::size_t digits) {
  // The caller has already stepped past an existing escape letter, so i is at most s.size() and
  // the unsigned subtraction cannot wrap.
  if (s.size() - i < digits) {
    return -1;
  }
  // Eight digits reach at most 0xFFFFFFFF, which fits in 64 signed bits and leaves -1 free to mean
  // failure.
  std::int64_t v = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    const int d = hexValue(s[i + k]);
    if (d < 0) {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

std::optional<Unquoted> unquotePrefix(std::string_view s) {
  if (!s.starts_with('"')) {
    return std::nullopt;
  }
  Unquoted out;
  for (std::size_t i = 1; i < s.size();) {
    const char c = s[i];
    if (c == '"') {
      out.length = i + 1;
      return out;
    }
    if (c != '\\') {
      out.text += c;
      ++i;
      continue;
    }
    if (i + 1 == s.size()) {
      return std::nullopt;
    }
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case '"':
      case '\\':
        out.text += e;
        continue;
      case 'a':
        out.text += '\a';
        continue;
      case 'b':
        out.text += '\b';
        continue;
      case 'f':
        out.text += '\f';
        continue;
      case 'n':
        out.text += '\n';
        continue;
      case 'r':
        out.text += '\r';
        continue;
      case 't':
        out.text += '\t';
        continue;
      case 'v':
        out.text += '\v';
        continue;
      default:
        break;
    }
    // \xNN is one byte, whatever it is; \u and \U are code points.
    const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    const std::int64_t v = digits == 0 ? -1 : hexAt(s, i, digits);
    if (v < 0) {
      return std::nullopt;
    }
    i += digits;
    if (e == 'x') {
      out.text += static_cast<char>(v);
      continue;
    }
    if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
      return std::nullopt;
    }
    utf8::append(out.text, static_cast<char32_t>(v));
  }
  return std::nullopt;
}

namespace {

std::string fill(std::string_view fmt, std::initializer_list<FormatArg> args,
                 const Error** wrapped) {
  std::string out;
  out.reserve(fmt.size() + 32);
  auto next = args.begin();
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    const char c = fmt[i];
    // A percent sign at the very end has no verb and is copied as it is.
    if (c != '%' || i + 1 == fmt.size()) {
      out += c;
      continue;
    }
    const char verb = fmt[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = *next++;
    // The argument's type, not the verb, picks the output: an integer comes out in decimal even
    // under %s or %q. Arguments left over at the end are ignored.
    switch (arg.tag()) {
      case FormatArg::Tag::Signed:
        appendInteger(out, arg.asSigned());
        break;
      case FormatArg::Tag::Unsigned:
        appendInteger(out, arg.asUnsigned());
        break;
      case FormatArg::Tag::Err:
        // The first Error under %w is the one wrapped; later ones add only their text. The pointer
        // refers to the caller's object, which errorfArgs copies before it returns.
        if (verb == 'w' && wrapped != nullptr && *wrapped == nullptr) {
          *wrapped = arg.error();
        }
        [[fallthrough]];
      case FormatArg::Tag::Text:
        if (verb == 'q') {
          out += quote(arg.text());
        } else {
          out += arg.text();
        }
        break;
    }
  }
  return out;
}

}  // namespace

std::string formatArgs(std::string_view fmt, std::initializer_list<FormatArg> args) {
  return fill(fmt, args, nullptr);
}

Error errorfArgs(ErrorKind kind, std::string_view fmt, std::initializer_list<FormatArg> args) {
  const Error* wrapped = nullptr;
  std::string text = fill(fmt, args, &wrapped);
  if (wrapped != nullptr) {
    return Error::wrapping(*wrapped, std::move(text), kind);
  }
  return Error(kind, std::move(text));
}

}  // namespace corvane
