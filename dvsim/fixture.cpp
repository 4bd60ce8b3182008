/*
 * Turns the text of a model file into a Model, or into an error that carries the name and line
 * number. parseModel reads line by line: a first word beginning with // makes a file, through
 * checkFilePath and addRevisions, and other lines go to applyConfigLine. Two checks need the whole
 * text and follow the loop: checkPlacement against the declared depots, then the sort that exposes
 * duplicate paths. The first failure ends the parse.
 */
#include "dvsim/fixture.h"

#include <algorithm>
#include <charconv>

#include "dvsim/config.h"
#include "dvsim/text.h"
#include "util/format.h"
#include "util/strings.h"

namespace dvsim {

using corvane::errorf;
using corvane::ErrorKind;
using corvane::fail;
using corvane::Result;
using corvane::Status;

namespace {

constexpr std::uint32_t kDefaultSize = 1000;

// Accepts one whole decimal number with an optional binary suffix, so "2K" gives 2048. Empty text,
// a suffix without digits such as "K", a sign and trailing characters all fail.
Result<std::uint64_t> parseAmount(std::string_view text) {
  std::uint64_t scale = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        scale = 1024;
        break;
      case 'M':
      case 'm':
        scale = 1024 * 1024;
        break;
      case 'G':
      case 'g':
        scale = 1024 * 1024 * 1024;
        break;
      default:
        break;
    }
    if (scale != 1) {
      text.remove_suffix(1);
    }
  }
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return fail(errorf(ErrorKind::Parse, "%q is not a number", text));
  }
  return v * scale;
}

// One revision word: STATE, then optionally *COUNT and :SIZE in either order.
Status addRevisions(std::string_view word, std::vector<RevisionInit>& out) {
  std::size_t i = 0;
  while (i < word.size() && word[i] != '*' && word[i] != ':') {
    ++i;
  }
  const std::string state = corvane::toLowerAscii(word.substr(0, i));
  RevisionInit r{Archive::Present, kDefaultSize};
  if (state == "ok" || state == "present") {
    r.archive = Archive::Present;
  } else if (state == "missing") {
    r.archive = Archive::Missing;
  } else if (state == "bad") {
    r.archive = Archive::Bad;
  } else if (state == "deleted") {
    r.archive = Archive::Deleted;
  } else {
    return fail(
        errorf(ErrorKind::Parse, "revision %q: state is not ok, missing, bad or deleted", word));
  }
  std::uint64_t count = 1;
  while (i < word.size()) {
    // The scans stop only at *, : or the end, so word[i] is a mark here. In "ok:2K*3" the first
    // pass sets the size to 2048 and the second the count to 3; a repeated mark overrides the
    // earlier one.
    const char mark = word[i++];
    std::size_t j = i;
    while (j < word.size() && word[j] != '*' && word[j] != ':') {
      ++j;
    }
    auto v = parseAmount(word.substr(i, j - i));
    if (!v) {
      return fail(errorf(ErrorKind::Parse, "revision %q: %w", word, v.error()));
    }
    if (mark == ':') {
      // The size is stored in 32 bits, so 4294967295 is the largest accepted and "4G" is already
      // refused.
      if (*v > 0xFFFFFFFFu) {
        return fail(errorf(ErrorKind::Parse, "revision %q: size above 4GB", word));
      }
      r.size = static_cast<std::uint32_t>(*v);
    } else {
      // Bounds what one word can make the insert below allocate.
      if (*v == 0 || *v > 1000000) {
        return fail(errorf(ErrorKind::Parse, "revision %q: repeat count out of range", word));
      }
      count = *v;
    }
    i = j;
  }
  // Done after the marks are read, so that "deleted:5K" ends with size 0 as well.
  if (r.archive == Archive::Deleted) {
    r.size = 0;  // a deleting revision has no content
  }
  out.insert(out.end(), count, r);
  return corvane::ok();
}

// The depot a file belongs to, or an explanation why there is none.
Status checkPlacement(const Config& config, std::string_view path) {
  // Expects a path that checkFilePath has accepted; dropping two characters then removes exactly
  // the leading //.
  const std::string_view rest = path.substr(2);
  const std::string_view name = rest.substr(0, rest.find('/'));
  for (const Depot& d : config.depots) {
    if (d.name != name) {
      continue;
    }
    if (!d.holdsFiles()) {
      return fail(errorf(ErrorKind::Parse, "%s: depot %q is of type %s, which holds no files", path,
                         d.name, d.type));
    }
    if (d.type == "stream") {
      // A depth that reads as 0 counts as 1. The path needs the depot name, one component per
      // stream level and at least one more for the file: at depth 2, "//streams/team/main/x" has 4
      // parts and passes, while "//streams/team/x" has 3 and fails.
      const int depth = std::max(1, d.streamDepth());
      const auto parts = corvane::split(rest, '/');
      if (static_cast<int>(parts.size()) < depth + 2) {
        return fail(errorf(ErrorKind::Parse, "%s: not inside a stream %d levels below //%s", path,
                           depth, d.name));
      }
    }
    return corvane::ok();
  }
  return fail(errorf(ErrorKind::Parse, "%s: no depot %q is declared", path, name));
}

}  // namespace

Status checkFilePath(std::string_view path) {
  if (!path.starts_with("//")) {
    return fail(errorf(ErrorKind::Parse, "%q does not begin with //", path));
  }
  const auto parts = corvane::split(path.substr(2), '/');
  if (parts.size() < 2) {
    return fail(errorf(ErrorKind::Parse, "%q names no file inside a depot", path));
  }
  for (const auto part : parts) {
    if (part.empty()) {
      return fail(errorf(ErrorKind::Parse, "%q has an empty path component", path));
    }
  }
  if (hasWildcards(path) || path.find_first_of("#@\n") != std::string_view::npos) {
    return fail(errorf(ErrorKind::Parse, "%q holds a wildcard, # or @", path));
  }
  return corvane::ok();
}

Result<Model> parseModel(std::string_view text, std::string_view name) {
  Model model;
  // Runs parallel to model.files: lineOf[i] is the line that gave files[i], for errors found once
  // the loop has moved past it.
  std::vector<std::size_t> lineOf;
  int lineNo = 0;
  // Captures lineNo by reference, so the later checks point a message at an earlier line by
  // assigning lineNo first.
  auto at = [&](const corvane::Error& e) {
    return errorf(ErrorKind::Parse, "%s:%d: %w", name, lineNo, e);
  };
  for (std::string_view line : corvane::split(text, '\n')) {
    ++lineNo;
    auto words = splitWords(line);
    if (!words) {
      return fail(at(words.error()));
    }
    if (!words->empty() && (*words)[0].starts_with("//")) {
      ModelFile f;
      f.path = (*words)[0];
      if (auto st = checkFilePath(f.path); !st) {
        return fail(at(st.error()));
      }
      for (std::size_t i = 1; i < words->size(); ++i) {
        if (auto st = addRevisions((*words)[i], f.revisions); !st) {
          return fail(at(st.error()));
        }
      }
      if (f.revisions.empty()) {
        return fail(at(errorf(ErrorKind::Parse, "%s has no revisions", f.path)));
      }
      model.files.push_back(std::move(f));
      lineOf.push_back(static_cast<std::size_t>(lineNo));
      continue;
    }
    auto known = applyConfigLine(model.config, *words);
    if (!known) {
      return fail(at(known.error()));
    }
    if (!*known) {
      return fail(at(errorf(ErrorKind::Parse, "unknown line %q", (*words)[0])));
    }
  }
  // Depots may be declared after their files, so placement is checked last.
  for (std::size_t i = 0; i < model.files.size(); ++i) {
    if (auto st = checkPlacement(model.config, model.files[i].path); !st) {
      lineNo = static_cast<int>(lineOf[i]);
      return fail(at(st.error()));
    }
  }
  std::vector<std::size_t> order(model.files.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return model.files[a].path < model.files[b].path;
  });
  std::vector<ModelFile> sorted;
  sorted.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    // Duplicates are adjacent after the sort. The comparison uses sorted.back() because the
    // previous entry of model.files has already been moved from.
    if (!sorted.empty() && model.files[order[k]].path == sorted.back().path) {
      lineNo = static_cast<int>(lineOf[order[k]]);
      return fail(at(errorf(ErrorKind::Parse, "%s is listed twice", model.files[order[k]].path)));
    }
    sorted.push_back(std::move(model.files[order[k]]));
  }
  model.files = std::move(sorted);
  return model;
}

}  // namespace dvsim
