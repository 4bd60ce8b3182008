/*
 * Builds the argument vector of each client command, without running anything. Every call returns
 * a fresh vector owning copies of its inputs, and a pattern or path stays one element, so blanks
 * in it do not split it. DvClient::argv later puts the server and user in front.
 */
#include "client/contract.h"

namespace corvane::contract {

std::vector<std::string> depots() { return {"-ztag", "depots"}; }

std::vector<std::string> dirs(std::string_view pattern) {
  return {"dirs", "-D", std::string(pattern)};
}

std::vector<std::string> streamDirs(std::string_view pattern) {
  return {"dirs", std::string(pattern)};
}

std::vector<std::string> sizes(std::string_view path) {
  return {"sizes", "-sh", std::string(path)};
}

std::vector<std::string> verifyMissing(const std::vector<std::string>& specs) {
  std::vector<std::string> args{"verify", "-q", "--only", "MISSING"};
  args.insert(args.end(), specs.begin(), specs.end());
  return args;
}

std::vector<std::string> verifyBatch(std::string_view argsFile) {
  return {"-x", std::string(argsFile), "verify", "-qt", "--only", "MISSING"};
}

std::vector<std::string> pullQueue() { return {"pull", "-lsh"}; }

std::vector<std::string> pullQueueWithoutH() { return {"pull", "-ls"}; }

}  // namespace corvane::contract
