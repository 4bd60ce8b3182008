#include "util/duration.h"

#include <cstdint>

namespace corvane {

namespace {

// Writes the fraction v / 10^prec (".12" for 12 with prec 3 would be ".012")
// before `end`, without trailing zeros and without the point when it is zero.
// Returns the new start and leaves the integer part in v.
char* putFraction(char* end, std::uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) {
      *--end = static_cast<char>('0' + digit);
    }
    v /= 10;
  }
  if (print) {
    *--end = '.';
  }
  return end;
}

char* putInteger(char* end, std::uint64_t v) {
  if (v == 0) {
    *--end = '0';
    return end;
  }
  while (v > 0) {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return end;
}

}  // namespace

std::string formatDuration(Duration d) {
  char buf[40];
  char* end = buf + sizeof buf;
  char* w = end;
  const std::int64_t n = d.count();
  std::uint64_t u = static_cast<std::uint64_t>(n);
  const bool neg = n < 0;
  if (neg) {
    u = ~u + 1;
  }
  constexpr std::uint64_t kSecond = 1'000'000'000;
  if (u < kSecond) {
    if (u == 0) {
      return "0s";
    }
    int prec = 0;
    *--w = 's';
    if (u < 1'000) {
      *--w = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      *--w = '\xB5';  // U+00B5 MICRO SIGN in UTF-8
      *--w = '\xC2';
    } else {
      prec = 6;
      *--w = 'm';
    }
    w = putFraction(w, u, prec);
    w = putInteger(w, u);
  } else {
    *--w = 's';
    w = putFraction(w, u, 9);
    w = putInteger(w, u % 60);
    u /= 60;
    if (u > 0) {
      *--w = 'm';
      w = putInteger(w, u % 60);
      u /= 60;
      if (u > 0) {
        *--w = 'h';
        w = putInteger(w, u);
      }
    }
  }
  if (neg) {
    *--w = '-';
  }
  return std::string(w, end);
}

}  // namespace corvane
