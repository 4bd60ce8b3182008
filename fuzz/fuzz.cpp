/*
 * Gives targets that need real files one temporary directory per process and a writer that aborts
 * on failure.
 */
#include "fuzz.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace corvane::fuzz {

namespace {

struct Scratch {
  Scratch() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    FUZZ_CHECK(!ec);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::filesystem::path p = base / ("corvane-fuzz-" + std::to_string(random()));
      // False means the name is taken or creation failed; either way another random name is tried.
      if (std::filesystem::create_directory(p, ec)) {
        path = p.string();
        return;
      }
    }
    FUZZ_CHECK(!"no scratch directory");
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

}  // namespace

const std::string& scratchDirectory() {
  // An abort skips static destructors, so a failed check leaves the directory behind.
  static const Scratch scratch;
  return scratch.path;
}

void writeFile(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing flushes the buffer, so a late write error still reaches the check.
  out.close();
  FUZZ_CHECK(out.good());
}

}  // namespace corvane::fuzz
