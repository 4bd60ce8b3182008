// A discovery with a journal: what a run leaves for the next one, and what
// its failure says about it.
#include "discover/discover.h"
#include "discover/journal.h"
#include "util/format.h"

namespace corvane {

Result<std::int64_t> discoverResumable(const Cancel& cancel, const Client& client,
                                       const std::string& input, const std::string& output,
                                       std::int64_t workers, ReplaceOutput replace,
                                       std::string_view replaceFlag, Resume resume,
                                       DiscoverProgress* progress) {
  discover::Journal journal(output, resume, client.logger());
  Result<std::int64_t> written = discoverRevisions(cancel, client, input, output, workers, replace,
                                                   replaceFlag, &journal, progress);
  if (written) {
    if (Status removed = journal.remove(); !removed && client.logger() != nullptr) {
      client.logger()->warnf("Wrote %s but could not remove the discovery journal: %s", output,
                             removed.error());
    }
    return written;
  }
  if (!journal.started()) {
    return written;
  }
  if (journal.wasInputRefused()) {
    // Fixing the list changes it, and a resume would refuse the journal.
    (void)journal.remove();
    return written;
  }
  const std::int64_t recorded = journal.recordedLines();
  // A stop from outside says what stopped the run first; that a scan was
  // killed by it is no news.
  const Error why = cancel.done() ? cancel.status().error() : written.error();
  if (recorded == 0) {
    (void)journal.remove();
    if (cancel.done()) {
      return fail(errorf(
          "%w; no path list line was recorded, so a new run starts from the beginning", why));
    }
    return written;
  }
  journal.keep();
  return fail(
      errorf("%w; --resume continues from the discovery journal %q, which records %d "
             "of the path list's lines",
             why, journal.path(), recorded));
}

}  // namespace corvane
