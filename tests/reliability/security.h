#pragma once
// The fixture of the security tests: a discovery against a server whose
// directory name is full of what a shell or a command interpreter acts on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace corvane::reliability {

class Security : public ::testing::Test {
 protected:
  Outcome discover(const std::string& paths, const std::vector<std::string>& extra = {},
                   RunOptions options = {}) {
    std::vector<std::string> args = {"discover", "--paths", paths, "-o", output_, "--debug"};
    for (const std::string& f : clientFlags(server_)) {
      args.push_back(f);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return ws_.corvane(args, std::move(options));
  }

  Workspace ws_;
  // A shell would split or expand the name; an argument vector passes it whole.
  Server server_{ws_.path(hostileDirectoryName()),
                 {"--revisions", "2000", "--missing", "0.1", "--no-other-depots", "--seed", "5"}};
  std::string output_ = ws_.path("out/revs.txt");
};

}  // namespace corvane::reliability
