#pragma once
// How far a seed run is, for a progress display: kept by the seed driver,
// read by whoever shows it.

#include <cstdint>

#include "util/shared_value.h"

namespace corvane {

struct SeedFigures {
  enum class Stage {
    Starting,         ///< before the first read (a resume's checkpoint not yet read)
    Discovering,      ///< the run's prelude writes the input first (set by whoever runs it)
    Seeding,          ///< reading and submitting batches
    WaitingForQueue,  ///< the pull queue is above the threshold
    WaitingForInput,  ///< following: at the end of the input, waiting for more
  };
  Stage stage = Stage::Starting;
  bool follow = false;
  bool dryRun = false;
  std::int64_t processed = 0;   ///< revisions, those of resumed runs included
  std::int64_t batches = 0;     ///< batches, those of resumed runs included
  std::int64_t transfers = 0;   ///< transfers queued by this run
  std::int64_t offset = 0;      ///< bytes of the input read
  std::int64_t inputBytes = 0;  ///< the input's size at the last read
  /// Where this run began, so that rates and estimates count its own work.
  std::int64_t startProcessed = 0;
  std::int64_t startOffset = 0;
  std::int64_t queueTotal = -1;  ///< at the last poll; -1 before any
  std::int64_t threshold = 0;
};

using SeedProgress = SharedValue<SeedFigures>;

}  // namespace corvane
