/*
 * Turns the progress flags into a live status line and periodic log lines for one phase at a time.
 * A view pairs two closures over a phase's figures. begin stores it, tick redraws it from the
 * ticker thread, and end takes it out and writes its summary. These three share the view and its
 * times under one mutex, and call the closures only while holding it. PhaseShown ties a phase to a
 * scope, and runSeedShown uses it around seeding.
 */
#include "cmd/progress.h"

#include <algorithm>

#include "platform/terminal.h"

namespace corvane::cmd {

namespace {

using SteadyClock = std::chrono::steady_clock;
// At most five redraws a second: often enough to look live, rarely enough to
// cost nothing on a slow terminal.
constexpr Duration kRedraw = std::chrono::milliseconds(200);
// How long a failing phase must have run to leave its summary behind.
constexpr Duration kLeftAfter = std::chrono::seconds(1);

Duration since(SteadyTime start, SteadyTime now) {
  return std::chrono::duration_cast<Duration>(now - start);
}

}  // namespace

void addProgressFlags(cli::App& app, ProgressOptions& o) {
  app.switchFlag("progress", "Show a live status line (default: when standard error is a terminal)",
                 o.progress);
  app.switchFlag("no-progress", "Show no live status line", o.noProgress);
  app.durationFlag("progress-every", "Log a Progress line at this interval; zero means never",
                   o.every)
      .defaultValue("0s");
}

Status checkProgressFlags(const ProgressOptions& o) {
  // Two separate switches let a contradictory command line be told apart from one that gives
  // neither.
  if (o.progress && o.noProgress) {
    return fail(ErrorKind::Other, "--progress and --no-progress cannot be combined");
  }
  if (o.every < Duration::zero()) {
    return fail(ErrorKind::Other, "progress interval cannot be negative");
  }
  return ok();
}

bool statusShown(const ProgressOptions& o) {
  if (o.progress || o.noProgress) {
    return o.progress;
  }
  return platform::standardErrorIsTerminal();
}

// The closures hold the figures by reference, so the figures must outlive the view. The start time
// is copied in and stays fixed.
PhaseView pathsView(const paths::PathsProgress& figures) {
  const SteadyTime start = std::chrono::steady_clock::now();
  return PhaseView{
      .status = [&figures, start](
                    SteadyTime now) { return pathsStatus(figures.snapshot(), since(start, now)); },
      .summary =
          [&figures, start](SteadyTime now, bool withRate) {
            return pathsSummary(figures.snapshot(), since(start, now), withRate);
          }};
}

PhaseView discoverView(const DiscoverProgress& figures) {
  const SteadyTime start = std::chrono::steady_clock::now();
  return PhaseView{.status =
                       [&figures, start](SteadyTime now) {
                         return discoverStatus(figures.snapshot(), since(start, now), now);
                       },
                   .summary =
                       [&figures, start](SteadyTime now, bool withRate) {
                         return discoverSummary(figures.snapshot(), since(start, now), withRate);
                       }};
}

// Both closures share one Times through the shared pointer, so a switch to seeding noticed by a
// redraw also counts for the summary. Times has no lock of its own and relies on the display's
// mutex.
PhaseView seedView(const SeedProgress& seed, const DiscoverProgress& discover) {
  // Seeding's own time starts when the view first sees it seed; a discovery
  // before it has a time of its own.
  struct Times {
    SteadyTime start = std::chrono::steady_clock::now();
    bool discovered = false;
    std::optional<SteadyTime> seeding;
    // If discovery is seen first and another stage than Starting is first seen at 60s, a call at
    // 65s gives 5s. Without a discovery, seeding stays empty and time counts from the making of
    // the view.
    Duration of(const SeedFigures& f, SteadyTime now) {
      if (f.stage == SeedFigures::Stage::Discovering) {
        discovered = true;
      } else if (discovered && !seeding && f.stage != SeedFigures::Stage::Starting) {
        seeding = now;
      }
      return since(seeding.value_or(start), now);
    }
  };
  auto times = std::make_shared<Times>();
  const auto discovering = [](const SeedFigures& f) {
    return f.stage == SeedFigures::Stage::Discovering;
  };
  return PhaseView{.status =
                       [&seed, &discover, times, discovering](SteadyTime now) {
                         // One snapshot serves both the choice of text and its figures, so the two
                         // cannot disagree about the stage.
                         const SeedFigures f = seed.snapshot();
                         const Duration elapsed = times->of(f, now);
                         if (discovering(f)) {
                           return discoverStatus(discover.snapshot(), elapsed, now);
                         }
                         return seedStatus(f, elapsed);
                       },
                   .summary =
                       [&seed, &discover, times, discovering](SteadyTime now, bool withRate) {
                         const SeedFigures f = seed.snapshot();
                         const Duration elapsed = times->of(f, now);
                         if (discovering(f)) {
                           return discoverSummary(discover.snapshot(), elapsed, withRate);
                         }
                         return seedSummary(f, elapsed, withRate);
                       }};
}

ProgressDisplay::ProgressDisplay(StatusLine& status, Logger& logger, Duration every)
    : status_(status), logger_(logger), every_(every) {
  if (active()) {
    ticker_ = std::jthread([this](std::stop_token stop) { tick(std::move(stop)); });
  }
}

// The ticker is joined before the last phase ends, so no redraw can follow the summary. The mutex
// must not be held here, since tick needs it to leave its wait.
ProgressDisplay::~ProgressDisplay() {
  if (ticker_.joinable()) {
    ticker_.request_stop();
    ticker_.join();
  }
  if (view_) {
    end(false);
  }
}

void ProgressDisplay::begin(PhaseView view) {
  if (!active()) {
    return;
  }
  // Done before taking the lock, because end locks the same non-recursive mutex.
  if (view_) {
    end(false);
  }
  const SteadyTime now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  view_ = std::move(view);
  begun_ = now;
  // The first Progress line comes one full interval into the phase, while the status line is drawn
  // at once.
  nextLog_ = now + every_;
  status_.set(view_->status(now));
  wake_.notify_all();
}

// Under the lock, so that a tick never redraws a phase that has ended.
void ProgressDisplay::end(bool succeeded) {
  std::lock_guard lock(mutex_);
  std::optional<PhaseView> view;
  // Swapping leaves view_ empty, which a move would not; a second end then finds nothing and
  // returns.
  view.swap(view_);
  if (!view) {
    return;
  }
  const SteadyTime now = std::chrono::steady_clock::now();
  // A phase that failed at once leaves nothing but its error; one that ran
  // leaves where it stood.
  if (succeeded || now - begun_ >= kLeftAfter) {
    status_.finish(view->summary(now, false));
  } else {
    status_.clear();
  }
  // The log line is written for a quick failure too: one after 0.4s erases the status line but
  // still logs " stopped".
  if (every_ > Duration::zero()) {
    // "seed: 15 batches ..." reads "seed done: 15 batches ...".
    std::string text = view->summary(now, true);
    const std::size_t colon = text.find(':');
    text.insert(colon == std::string::npos ? text.size() : colon, succeeded ? " done" : " stopped");
    logger_.infof("Progress: %s", text);
  }
}

// Holds the lock except while waiting, so begin and end run between ticks.
void ProgressDisplay::tick(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // The next redraw, or the next Progress line when that comes first.
    Duration wait = kRedraw;
    if (view_ && every_ > Duration::zero()) {
      // With a log line due in 50ms the wait is 50ms, and an overdue one gives zero instead of a
      // negative wait.
      wait = std::clamp(std::chrono::duration_cast<Duration>(nextLog_ - SteadyClock::now()),
                        Duration::zero(), wait);
    }
    wake_.wait_for(lock, stop, wait, [] { return false; });
    // On a stop, continue reaches the loop condition and leaves; without a view it just waits
    // again.
    if (stop.stop_requested() || !view_) {
      continue;
    }
    const SteadyTime now = std::chrono::steady_clock::now();
    const bool logIt = every_ > Duration::zero() && now >= nextLog_;
    if (logIt) {
      // The next one an interval on, or later when the ticks fell behind.
      nextLog_ = std::max(nextLog_ + every_, now);
    }
    // A wake-up for a log line may come soon after a redraw, so drawing has its own check.
    const bool drawIt = now - lastDraw_ >= kRedraw;
    if (!drawIt && !logIt) {
      continue;
    }
    const std::string text = view_->status(now);
    if (drawIt) {
      status_.set(text);
      lastDraw_ = now;
    }
    if (logIt) {
      logger_.infof("Progress: %s", text);
    }
  }
}

// The factory is called only for an active display, so no view is made otherwise. From here on a
// null display_ means that nothing is shown.
PhaseShown::PhaseShown(ProgressDisplay* display, const std::function<PhaseView()>& view)
    : display_(display != nullptr && display->active() ? display : nullptr) {
  if (display_ != nullptr) {
    display_->begin(view());
  }
}

PhaseShown::~PhaseShown() { end(false); }

void PhaseShown::end(bool succeeded) {
  if (display_ != nullptr) {
    display_->end(succeeded);
    // Makes a later end, including the destructor's, do nothing.
    display_ = nullptr;
  }
}

Status runSeedShown(const Cancel& cancel, const Client& client, Logger& logger,
                    SeedSettings settings, const DiscoverSettings& discovery, DiscoveryOnly only,
                    ProgressDisplay* display) {
  // The figures are declared before shown, so they are destroyed after it: the view still refers
  // to them when an early exit ends the phase.
  SeedProgress seed;
  DiscoverProgress discover;
  PhaseShown shown(display, [&seed, &discover] { return seedView(seed, discover); });
  if (shown.on()) {
    settings.progress = &seed;
  }
  Status seeded = seedWithDiscovery(cancel, client, logger, settings, discovery, only,
                                    shown.on() ? &discover : nullptr);
  // Without this call the destructor would report a successful run as stopped.
  shown.end(static_cast<bool>(seeded));
  return seeded;
}

}  // namespace corvane::cmd
