#!/bin/sh
# Replays the seed corpus of every fuzz target, then runs each target briefly from it, in a clang
# build of its own (the fuzz directory's project, which builds nothing else), on every core
# (FUZZ_JOBS sets how many).
# Usage: check.sh CLANGXX BUILD_DIR [SECONDS]. Exit 77 (skipped) without libFuzzer's runtime.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=$1
build=$2
seconds=${3:-5}

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$probe/probe.cpp"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
  >/dev/null 2>&1; then
  echo "$cxx has no libFuzzer runtime: skipped"
  exit 77
fi

[ -f "$build/build.ninja" ] ||
  cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
jobs=${FUZZ_JOBS:-$(nproc)}
cmake --build "$build" --target fuzzers -j "$jobs"

# Every seed of every target replayed, a few seeds a process, on all cores; then each target's
# timed run, all at once, each with its output in a log shown when it is done.
logs=$(mktemp -d)
trap 'rm -rf "$probe" "$logs"' EXIT
names=
for seeds in "$root"/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  if [ ! -x "$build/bin/$name" ]; then
    echo "== $name: not built here (its runtime is missing: see the configure output)"
    continue
  fi
  names="$names $name"
  echo "== $name: the seed corpus"
  find "$seeds" -type f | sort | xargs -P "$jobs" -n 4 "$build/bin/$name" >"$logs/$name.seeds" 2>&1 ||
    { cat "$logs/$name.seeds"; exit 1; }
done
for name in $names; do
  # New inputs go to a scratch corpus; the seeds stay as they are.
  mkdir -p "$build/corpus/$name"
  ("$build/bin/$name" -max_total_time="$seconds" -print_final_stats=1 "$build/corpus/$name" \
    "$root/fuzz/corpus/$name/" >"$logs/$name" 2>&1 && echo ok >"$logs/$name.ok") &
done
wait
status=0
for name in $names; do
  echo "== $name: $seconds s"
  cat "$logs/$name"
  [ -f "$logs/$name.ok" ] || status=1
done
exit $status
