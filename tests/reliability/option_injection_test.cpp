// Server output that becomes client arguments: directory listings become the
// paths of sizes and dirs commands, stream listings the paths of sizes. A
// line that is not a depot path ("-x", "--only", a flag with a value) must
// never reach a client, where it would be read as an option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paths/depots.h"
#include "paths/local_paths.h"
#include "paths/stream_paths.h"
#include "testlib/fake_client.h"
#include "util/strings.h"

namespace corvane::reliability {
namespace {

using corvane::testing::FakeClient;
using corvane::testing::hanging;
using corvane::testing::ManualClock;
using corvane::testing::out;

constexpr std::string_view kHostile =
    "-x\n--only\n -D //d/evil\n--help //d/x\n@args\n- \n-p\nserver:1666\n";

// Every argument after the command word must be an option of ours or a path.
void expectOnlyDepotPaths(const std::vector<std::string>& calls) {
  for (const std::string& call : calls) {
    const std::vector<std::string_view> args = fieldsAscii(call);
    ASSERT_FALSE(args.empty());
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::string_view a = args[i];
      EXPECT_TRUE(a.starts_with("//") || a == "-D" || a == "-sh") << "in: " << call;
    }
  }
}

TEST(OptionInjection, DirectoryListingLinesThatAreNotPathsNeverBecomeArguments) {
  ManualClock clock;
  FakeClient client(clock);
  client.on("sizes -sh //d/...", hanging())
      .on("dirs -D //d/*", out(std::string(kHostile) + "//d/a\n  //d/b/  \n"))
      .on("sizes -sh //d/*", out("//d/* 3 files 1KB\n"))
      .on("sizes -sh //d/a/...", out("//d/a/... 10 files 1KB\n"))
      .on("sizes -sh //d/b/...", out("//d/b/... 10 files 1KB\n"));
  Result<std::vector<std::string>> specs = paths::generateLocalDepotPaths(
      client, Cancel::background(clock), "d", std::chrono::milliseconds(50));
  ASSERT_TRUE(specs) << specs.error().text();
  for (const std::string& s : *specs) {
    EXPECT_TRUE(s.starts_with("//d/")) << s;
  }
  expectOnlyDepotPaths(client.calls());
}

TEST(OptionInjection, StreamListingLinesThatAreNotStreamsNeverBecomeArguments) {
  FakeClient client;
  client.on("dirs //s/*", out(std::string(kHostile) + "//s/main\n//other/x\n"))
      .on("sizes -sh //s/main/...", out("//s/main/... 10 files 1KB\n"));
  const paths::Depot depot{.name = "s", .typeName = "stream", .streamDepth = 1};
  Result<std::vector<std::string>> lines = paths::generateStreamPaths(
      client, Cancel::background(), depot, std::chrono::seconds(5), 1000, 10, 1);
  ASSERT_TRUE(lines) << lines.error().text();
  EXPECT_EQ(*lines, std::vector<std::string>{"//s/main/..."});
  expectOnlyDepotPaths(client.calls());
}

TEST(OptionInjection, ADepotNamedLikeAnOptionStillGivesPathsOnly) {
  Result<std::vector<paths::Depot>> depots = paths::parseDepots(
      "... name -x\n... type local\n... name --only\n... type stream\n... depth 1\n");
  ASSERT_TRUE(depots) << depots.error().text();
  ASSERT_EQ(depots->size(), 2u);
  FakeClient client;
  client.on("sizes -sh //-x/...", out("//-x/... 1 file 1KB\n"))
      .on("dirs //--only/*", out("//--only/a\n"))
      .on("sizes -sh //--only/a/...", out("//--only/a/... 1 file\n"));
  ASSERT_TRUE(paths::generateLocalDepotPaths(client, Cancel::background(), (*depots)[0].name,
                                             std::chrono::seconds(5)));
  ASSERT_TRUE(paths::generateStreamPaths(client, Cancel::background(), (*depots)[1],
                                         std::chrono::seconds(5), 1000, 10, 1));
  expectOnlyDepotPaths(client.calls());
}

}  // namespace
}  // namespace corvane::reliability
