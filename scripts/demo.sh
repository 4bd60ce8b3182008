#!/usr/bin/env bash
# Sets up the machine, builds corvane and shows what it does. The phases are
# still being built, so for now the demo shows the tool's usage.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

corvane_stage setup
corvane_setup
corvane_stage configure
corvane_configure
corvane_stage build
corvane_build corvane
corvane_stage "corvane --help"
"$corvane_build_dir/src/corvane" --help
