/*
 * Passes a batch of revisions to one client run through a temporary file and counts the transfers
 * the report announces. Each report line updates a running count and a tally as it arrives. After
 * the run both are weighed with the exit, so a failed status can still end as a success.
 */
#include "seed/batch_submit.h"

#include "client/contract.h"
#include "client/list_files.h"
#include "client/verify_output.h"
#include "platform/files.h"
#include "util/line_splitter.h"

namespace corvane {

std::int64_t countTransfers(std::string_view output) {
  std::int64_t count = 0;
  while (!output.empty()) {
    const std::size_t lf = output.find('\n');
    // Without a further LF, lf is npos and substr takes the whole rest: "MISSING a\nBAD b" counts
    // 2.
    const std::string_view line = output.substr(0, lf);
    if (line.find("MISSING") != std::string_view::npos ||
        line.find("BAD") != std::string_view::npos) {
      ++count;
    }
    if (lf == std::string_view::npos) {
      break;
    }
    output.remove_prefix(lf + 1);
  }
  return count;
}

bool batchSucceeded(const std::optional<platform::ExitInfo>& exit, std::int64_t transfers,
                    const verify::OutputTally& tally) {
  if (!exit || exit->how != platform::ExitInfo::How::Exited || exit->killedByHandle) {
    return false;
  }
  // Exit 1 with no transfers fails whatever the tally holds.
  return exit->code == 0 || (exit->code == 1 && transfers > 0 && tally.statusOneSucceeds());
}

Result<std::int64_t> verifyBatch(const Cancel& cancel, const Client& client,
                                 const RevisionList& batch) {
  // The temporary directory is shared with other users: the file is created
  // exclusively and readable by its owner only, so nobody can plant a name
  // for it in advance or read what the batch holds. Its destructor removes it
  // on every way out.
  auto file =
      TRY(platform::TempFile::create(platform::temporaryDirectory(), "corvane-batch-*.txt"));
  std::string content;
  std::size_t size = 0;
  for (const std::string_view revision : batch) {
    size += revision.size() + 1;
  }
  content.reserve(size);
  for (const std::string_view revision : batch) {
    lists::appendRevisionLine(content, revision);
  }
  TRY(file.write(content));
  // Closed before the run, but `file` must stay alive until the client has read it.
  TRY(file.close());

  const std::vector<std::string> args = contract::verifyBatch(file.path());
  std::int64_t transfers = 0;
  verify::OutputTally tally;
  LineSplitter lines([&](std::string_view line) {
    transfers += countTransfers(line);
    if (tally.add(line).kind == verify::LineKind::Harmless) {
      verify::warnHarmless(client.logger(), line);
    }
  });
  const RunExit r = client.runReading(
      cancel, args, [&lines](std::string_view piece) { return lines.feed(piece); });
  lines.finish();
  // A failed status with exit 1, 3 transfers and an agreeing tally falls through and returns 3.
  if (!r.result.status && !batchSucceeded(r.exit, transfers, tally)) {
    return fail(r.result.status.error());
  }
  // An accepted exit 1 needs no such warning: statusOneSucceeds() has already judged its lines.
  if (r.result.status) {
    verify::warnUnrecognised(client.logger(), args, tally);
  }
  return transfers;
}

}  // namespace corvane
