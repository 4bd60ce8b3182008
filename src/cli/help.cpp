/*
 * Lays out help text as one string: a usage line, the wrapped description and a two-column flag
 * table. renderFlagRows measures all first columns before writing a row, because the shared indent
 * depends on the widest narrow one. Widths are counted in decoded characters, not bytes.
 */
#include "cli/help.h"

#include <algorithm>
#include <functional>

#include "util/strings.h"
#include "util/utf8.h"

namespace corvane::cli {

namespace {

constexpr std::size_t kColumns = 80;
// A first column this wide or wider puts its help text on the next line, so
// that one long flag does not push every help text to the right.
constexpr std::size_t kWideColumn = 30;

std::size_t columnsOf(std::string_view s) {
  std::size_t n = 0;
  // Advances by the decoded size, which must be at least 1 for the loop to end. A two-byte "é"
  // counts as one column.
  for (std::size_t i = 0; i < s.size(); i += utf8::decode(s, i).size) {
    ++n;
  }
  return n;
}

std::string firstColumn(const Flag& flag, bool anyShort) {
  std::string col;
  if (!flag.shortLetter().empty()) {
    col = "-" + flag.shortLetter() + ", ";
  } else if (anyShort) {
    // As wide as "-x, ", so long names line up with and without a short form.
    col = "    ";
  }
  col += "--" + flag.name();
  if (flag.takesValue()) {
    col += "=" + flag.placeholder();
  }
  return col;
}

}  // namespace

// Runs of spaces collapse, and blank text gives no lines. A word longer than width is never split;
// it gets a line to itself.
std::vector<std::string> wrapWords(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t lineColumns = 0;
  for (const std::string_view word : split(text, ' ')) {
    if (word.empty()) {
      continue;
    }
    const std::size_t wordColumns = columnsOf(word);
    if (!line.empty() && lineColumns + 1 + wordColumns > width) {
      lines.push_back(std::move(line));
      // A moved-from string has unspecified content, so it is cleared before reuse.
      line.clear();
      lineColumns = 0;
    }
    if (!line.empty()) {
      line += ' ';
      ++lineColumns;
    }
    line += word;
    lineColumns += wordColumns;
  }
  if (!line.empty()) {
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string usageLine(std::string_view name, const std::vector<const Flag*>& flags) {
  std::string out = "usage: ";
  out += name;
  bool anyOptional = false;
  for (const Flag* f : flags) {
    if (f->isRequired()) {
      out += " --" + f->name() + "=" + f->placeholder();
    } else if (!f->isHelp()) {
      // --help alone does not earn the "[<flags>]" mark, but --version does.
      anyOptional = true;
    }
  }
  if (anyOptional) {
    out += " [<flags>]";
  }
  return out;
}

std::string renderFlagRows(const std::vector<const Flag*>& flags,
                           const std::function<std::string(const Flag&)>& detail) {
  bool anyShort = false;
  for (const Flag* f : flags) {
    anyShort = anyShort || !f->shortLetter().empty();
  }
  std::string out;
  std::vector<std::string> columns;
  std::size_t width = 0;
  for (const Flag* f : flags) {
    columns.push_back(firstColumn(*f, anyShort));
    const std::size_t n = columnsOf(columns.back());
    if (n < kWideColumn) {
      width = std::max(width, n);
    }
  }
  const std::string indent(2 + width + 2, ' ');
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const std::size_t n = columnsOf(columns[i]);
    out += "  " + columns[i];
    // The 4 is the margin and the gap. With width 20 the text starts after 24 columns and has 56.
    // Since width stays below 30, at least 47 remain and the subtraction cannot wrap.
    std::vector<std::string> lines = wrapWords(flags[i]->help(), kColumns - width - 4);
    if (detail) {
      for (std::string& line : wrapWords(detail(*flags[i]), kColumns - width - 4)) {
        lines.push_back(std::move(line));
      }
    }
    for (std::size_t k = 0; k < lines.size(); ++k) {
      // Narrow columns satisfy n <= width, so the padding is at least 2; a wide one would make
      // width - n wrap around.
      if (k == 0 && n < kWideColumn) {
        out += std::string(width - n + 2, ' ');
      } else {
        out += "\n" + indent;
      }
      out += lines[k];
    }
    out += "\n";
  }
  return out;
}

std::string renderHelp(std::string_view name, std::string_view description,
                       const std::vector<const Flag*>& flags) {
  std::string out = usageLine(name, flags) + "\n\n";
  for (const std::string& line : wrapWords(description, kColumns)) {
    out += line + "\n";
  }
  out += "\nFlags:\n";
  // The empty function tests false, so no detail lines are added.
  out += renderFlagRows(flags, {});
  out += "\n";
  return out;
}

}  // namespace corvane::cli
