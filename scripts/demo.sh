#!/usr/bin/env bash
# The main job on the bundled simulator: sets up the machine, builds corvane
# and dvsim, makes a simulated server of 300,000 revisions (local and stream
# depots, about 4% of their archives missing or bad on the replica, some
# names with blanks and non-ASCII letters) that answers in the real client's
# shapes, then runs the three phases against it:
#   paths     bounded depot path specs (the big depots time out and are split)
#   discover  the missing and bad revisions, scanned on 10 workers
#   seed      the revisions submitted in batches while the pull queue is watched
# and finally a second discovery, which finds nothing once the queue drained.
# Everything it writes goes to DEMO_DIR (default: build/demo).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

corvane_stage setup
corvane_setup
corvane_stage configure
corvane_configure
corvane_stage build
corvane_build corvane dvsim

corvane=$corvane_build_dir/src/corvane
dvsim=$corvane_build_dir/dvsim/dvsim
demo=${DEMO_DIR:-$corvane_build_dir/demo}
rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"

show() {
  echo "\$ $*"
  "$@"
}

corvane_stage "a simulated server"
# Sizing costs 60 µs a file, so a depot root of tens of thousands of files
# takes longer than the 1 s path timeout below and gets split. The replica
# pulls 8 transfers at a time, 2 ms each.
show "$dvsim" init server --revisions 300000 --missing 0.03 --bad 0.01 \
  --local-depots 3 --depot-weights 3,1,1 --stream-depots 1 --streams 24 --stream-depth 2 --odd-names \
  --set sizes.us-per-file=60 --set pull.concurrency=8 --set pull.ms-per-transfer=2
show "$dvsim" -p server info

client=(--dvbin "$dvsim" --dvport server)

corvane_stage "corvane paths"
show "$corvane" paths -o paths.txt "${client[@]}" --path-timeout 1s --max-stream-files 20000
show cat paths.txt

corvane_stage "corvane discover"
show "$corvane" discover --paths paths.txt -o revs.txt "${client[@]}"
echo "first revisions found:"
head -5 revs.txt

corvane_stage "corvane seed (a dry run first, then the real one)"
show "$corvane" seed --input revs.txt --batch-size 4000 --dry-run "${client[@]}"
# The dry run recorded its batches; the real run starts afresh without --resume.
show "$corvane" seed --input revs.txt --batch-size 2000 --max-pull-queue 500 \
  --poll-interval 1s "${client[@]}"
show cat revs.txt.corvane.json

corvane_stage "the replica after seeding"
show "$dvsim" -p server pull -lsh
show "$corvane" discover --paths paths.txt -o revs-after.txt "${client[@]}"
left=$(wc -l < revs-after.txt)
if [[ $left -ne 0 ]]; then
  echo "demo: $left revisions are still missing after seeding" >&2
  exit 1
fi
echo "No revision is missing any more. Files of this run: $demo"
