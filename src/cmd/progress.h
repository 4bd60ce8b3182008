#pragma once
// Where a long run stands, beside its log: a status line at the bottom of a
// terminal, and "Progress" log lines at an interval for logs that nobody
// watches. Both show the same figures, which the phases keep; the texts are
// made here, in the command layer, like the log lines.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cli/app.h"
#include "cmd/combined_seed.h"
#include "cmd/progress_options.h"
#include "cmd/progress_text.h"
#include "cmd/status_line.h"
#include "seed/seed.h"
#include "util/duration.h"
#include "util/error.h"
#include "util/log.h"

namespace corvane::cmd {

/// Registers the three flags, which every command has.
void addProgressFlags(cli::App& app, ProgressOptions& o);

/// Fails when --progress and --no-progress are both given, or the interval
/// is negative.
[[nodiscard]] Status checkProgressFlags(const ProgressOptions& o);

/// Whether the status line is drawn: as the flags force it, else exactly
/// when standard error is a terminal (asked here, once).
[[nodiscard]] bool statusShown(const ProgressOptions& o);

/// What one phase shows: its status line now, and its summary at the end
/// (with its mean rate for the log's last "Progress" line).
struct PhaseView {
  std::function<std::string(SteadyTime now)> status;
  std::function<std::string(SteadyTime now, bool withRate)> summary;
};

/// The views of the three phases over their figures; each counts its time
/// from the moment it is made (the seed view from when seeding begins; while
/// a discovery runs first, it shows the discovery).
[[nodiscard]] PhaseView pathsView(const paths::PathsProgress& figures);
[[nodiscard]] PhaseView discoverView(const DiscoverProgress& figures);
[[nodiscard]] PhaseView seedView(const SeedProgress& seed, const DiscoverProgress& discover);

/// Runs the display of one phase at a time on a thread of its own, which
/// redraws the status line at most five times a second and logs a
/// "Progress" line every `every` (none when zero). Does nothing at all, and
/// starts no thread, when the status is not shown and there is no interval.
class ProgressDisplay {
 public:
  ProgressDisplay(StatusLine& status, Logger& logger, Duration every);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  [[nodiscard]] bool active() const { return status_.shown() || every_ > Duration::zero(); }

  /// Starts showing a phase (ending one still shown, as failed).
  void begin(PhaseView view);
  /// Ends the phase: its summary is left as the status line (unless it
  /// failed within a second: then the line is erased), and with an interval
  /// the log gets one last "Progress" line with the summary and its mean
  /// rate, saying whether the phase succeeded.
  void end(bool succeeded);

 private:
  void tick(std::stop_token stop);

  StatusLine& status_;
  Logger& logger_;
  Duration every_;
  std::mutex mutex_;  // the view, between the ticker and begin/end
  std::condition_variable_any wake_;
  std::optional<PhaseView> view_;
  SteadyTime begun_{};
  SteadyTime nextLog_{};
  SteadyTime lastDraw_{};
  std::jthread ticker_;
};

/// Shows a phase for as long as it lives; a phase left without end() ends
/// as failed. Nothing when display is null or inactive.
class PhaseShown {
 public:
  PhaseShown(ProgressDisplay* display, const std::function<PhaseView()>& view);
  ~PhaseShown();
  PhaseShown(const PhaseShown&) = delete;
  PhaseShown& operator=(const PhaseShown&) = delete;

  /// Whether the phase should keep figures at all.
  [[nodiscard]] bool on() const { return display_ != nullptr; }
  void end(bool succeeded);

 private:
  ProgressDisplay* display_;
};

/// seedWithDiscovery with the run (and a discovery before it) shown on
/// display.
[[nodiscard]] Status runSeedShown(const Cancel& cancel, const Client& client, Logger& logger,
                                  SeedSettings settings, const DiscoverSettings& discovery,
                                  DiscoveryOnly only, ProgressDisplay* display);

}  // namespace corvane::cmd
