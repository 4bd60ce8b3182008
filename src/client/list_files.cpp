/*
 * Reads and writes the lines of the two list files. depotPathJob splits a line into fields,
 * decodes the quoted ones and checks each spec, failing the whole line at the first bad field. The
 * append functions are the writing side and quote just the specs that the reader would otherwise
 * split or misread. No state is kept between lines; the caller supplies the line number.
 */
#include "client/list_files.h"

#include "util/format.h"
#include "util/strings.h"
#include "util/text_encoding.h"
#include "util/utf8.h"

namespace corvane::lists {
namespace {

// Length of the white-space character at s[i] in the reader's sense, or 0.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  const utf8::Decoded d = utf8::decode(s, i);
  // Bytes that are not valid UTF-8 count as part of a field, never as a separator.
  return d.valid && utf8::isSpace(d.rune) ? d.size : 0;
}

std::size_t nextSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && spaceAt(s, i) == 0) {
    ++i;
  }
  return i;
}

bool needsQuotes(std::string_view spec) {
  if (spec.empty()) {
    // Written bare, an empty spec would leave no field at all; quoted, it stays visible as "".
    return true;
  }
  for (std::size_t i = 0; i < spec.size(); ++i) {
    const auto c = static_cast<unsigned char>(spec[i]);
    // Every white-space character beyond ASCII begins with a byte of 0xC2 or more.
    if (c == '"' || (c < 0x80 ? isAsciiSpace(spec[i]) : spaceAt(spec, i) != 0)) {
      return true;
    }
  }
  return false;
}

Error invalidPath(std::string_view field) {
  return errorf(ErrorKind::Parse, "discovery input contains an invalid depot path: %q", field);
}

Error nulByte(std::string_view field, std::int64_t lineNumber) {
  return errorf(ErrorKind::Parse, "discovery input line %d contains a NUL byte: %q", lineNumber,
                field);
}

// A field, as written, that is no valid spec: one that holds a NUL is named
// by its line, as a spec that decodes to one is.
Error refusedField(std::string_view field, std::int64_t lineNumber) {
  return field.find('\0') != std::string_view::npos ? nulByte(field, lineNumber)
                                                    : invalidPath(field);
}

}  // namespace

Result<std::vector<std::string>> depotPathJob(std::string_view line, std::int64_t lineNumber) {
  if (lineNumber == 1) {
    if (const std::optional<std::string_view> problem = utf16Problem(line)) {
      return fail(errorf(ErrorKind::Parse, "discovery input %s", *problem));
    }
    // A mark left in place would become part of the first field, which would then fail the "//"
    // test.
    line = withoutByteOrderMark(line);
  }
  std::vector<std::string> specs;
  std::size_t i = 0;
  while (true) {
    while (i < line.size()) {
      const std::size_t space = spaceAt(line, i);
      if (space == 0) {
        break;
      }
      i += space;
    }
    if (i == line.size()) {
      break;
    }
    std::string_view field;
    std::string spec;
    if (line[i] == '"') {
      std::optional<Unquoted> q = unquotePrefix(line.substr(i));
      if (!q) {
        return fail(refusedField(trimUnicode(line.substr(i)), lineNumber));
      }
      const std::size_t end = i + q->length;
      // A closing quote must end the field: "//d/a b"c is refused, and the error shows everything
      // up to the next white space.
      if (end < line.size() && spaceAt(line, end) == 0) {
        return fail(refusedField(line.substr(i, nextSpace(line, end) - i), lineNumber));
      }
      // The field keeps the text as written, for errors and for advancing. For "//d/a b" with its
      // quotes, length is 9 while the decoded spec has 7 characters.
      field = line.substr(i, end - i);
      spec = std::move(q->text);
    } else {
      field = line.substr(i, nextSpace(line, i) - i);
      spec = field;
    }
    i += field.size();
    // Tested on the decoded spec, since an escape can produce a NUL that the written field does
    // not show. It precedes the "//" test, so a spec failing both is reported with its line
    // number.
    if (spec.find('\0') != std::string::npos) {
      return fail(nulByte(field, lineNumber));
    }
    if (!spec.starts_with("//")) {
      return fail(invalidPath(field));
    }
    specs.push_back(std::move(spec));
  }
  return specs;
}

void appendDepotPathField(std::string& line, std::string_view spec) {
  if (needsQuotes(spec)) {
    line += quote(spec);
  } else {
    line += spec;
  }
}

void appendDepotPathLine(std::string& out, std::string_view fields) {
  out += fields;
  out += kLineEnd;
}

std::string depotPathLine(const std::vector<std::string>& specs) {
  std::string fields;
  for (const std::string& spec : specs) {
    // Empty only before the first spec, because even an empty spec adds its two quotes.
    if (!fields.empty()) {
      fields += ' ';
    }
    appendDepotPathField(fields, spec);
  }
  std::string line;
  appendDepotPathLine(line, fields);
  return line;
}

void appendRevisionLine(std::string& out, std::string_view revision) {
  // Never quoted: the line end alone bounds the entry, so blanks in the path need no protection.
  out += revision;
  out += kLineEnd;
}

}  // namespace corvane::lists
