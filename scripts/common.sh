# Shared by demo.sh and test.sh (sourced, not run).
#   BUILD_DIR  build directory (default: build/ in the source tree)
#   JOBS       parallel build and test jobs (default: number of processors)
#   CI         when "true", compiler warnings are errors

corvane_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corvane_build_dir=${BUILD_DIR:-$corvane_root/build}
corvane_jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

corvane_stage() {
  echo "==> $*"
}

corvane_setup() {
  bash "$corvane_root/scripts/setup.sh"
}

corvane_configure() {
  local args=()
  # Keep the generator of an existing build directory.
  if [[ ! -f $corvane_build_dir/CMakeCache.txt ]]; then
    args+=(-G Ninja)
  fi
  if [[ ${CI:-} == true ]]; then
    args+=(-DWARNINGS_AS_ERRORS=ON)
  fi
  cmake -S "$corvane_root" -B "$corvane_build_dir" "${args[@]}" "$@"
}

# corvane_build [target...]
corvane_build() {
  local targets=()
  for t in "$@"; do
    targets+=(--target "$t")
  done
  cmake --build "$corvane_build_dir" --parallel "$corvane_jobs" "${targets[@]}"
}
