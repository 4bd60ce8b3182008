#include "seed/batch_submit.h"

#include <algorithm>

#include "client/contract.h"
#include "platform/files.h"

namespace corvane {

namespace {

// The longer word less one byte: what of a line's end a word cut by the end
// of a piece can have begun in.
constexpr std::size_t kTailBytes = 6;

bool holdsWord(std::string_view text) {
  return text.find("MISSING") != std::string_view::npos ||
         text.find("BAD") != std::string_view::npos;
}

}  // namespace

void TransferCounter::feed(std::string_view piece) {
  while (!piece.empty()) {
    const std::size_t lf = piece.find('\n');
    const std::string_view part = piece.substr(0, lf);
    if (!counted_) {
      std::string joined = tail_;
      joined += part.substr(0, kTailBytes);
      counted_ = holdsWord(joined) || holdsWord(part);
      if (!counted_) {
        tail_ += part.substr(part.size() - std::min(part.size(), kTailBytes));
        tail_.erase(0, tail_.size() - std::min(tail_.size(), kTailBytes));
      }
    }
    if (lf == std::string_view::npos) {
      return;  // the line goes on in the next piece
    }
    count_ += counted_ ? 1 : 0;
    counted_ = false;
    tail_.clear();
    piece.remove_prefix(lf + 1);
  }
}

std::int64_t countTransfers(std::string_view output) {
  TransferCounter counter;
  counter.feed(output);
  return counter.count();
}

bool batchSucceeded(const std::optional<platform::ExitInfo>& exit, std::int64_t transfers) {
  if (!exit || exit->how != platform::ExitInfo::How::Exited || exit->killedByHandle) {
    return false;
  }
  return exit->code == 0 || (exit->code == 1 && transfers > 0);
}

Result<std::int64_t> verifyBatch(const Cancel& cancel, const DvClient& client,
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
    content += revision;
    content += '\n';
  }
  TRY(file.write(content));
  TRY(file.close());

  TransferCounter counter;
  const RunExit r =
      client.runReading(cancel, contract::verifyBatch(file.path()), [&counter](std::string_view piece) {
        counter.feed(piece);
        return ok();
      });
  const std::int64_t transfers = counter.count();
  if (!r.result.status && !batchSucceeded(r.exit, transfers)) {
    return fail(r.result.status.error());
  }
  return transfers;
}

}  // namespace corvane
