#!/usr/bin/env bash
# Builds the libFuzzer binaries (clang 14, ASan + UBSan) in build/fuzz and runs
# each over its committed corpus. Fails on any finding: a crash, a leak,
# undefined behaviour, a timeout or running out of memory.
#
# Usage: scripts/fuzz.sh [--ci] [SECONDS | RUNS] [TARGET...]
#   (default)  open-ended exploration, for before a stop: SECONDS per target
#              (default 60, or FUZZ_SECONDS), random seeds, over a working
#              copy of the corpus that grows from run to run; the targets run
#              side by side, so the run takes about that long in all
#   --ci       what CI runs, the same on every machine and every run: each
#              target replays its committed corpus, then makes RUNS more
#              executions (default 2000, or FUZZ_RUNS) from seed 1, over a
#              fresh copy of the corpus that is thrown away afterwards
#   TARGET     save_bmp, conv_file or dosu (default: all three)
#
# The open-ended runs' working corpora are in build/fuzz/corpus/<target>;
# tests/fuzz/corpus is never written. Findings go to
# build/fuzz/findings/<target>/; keep one as a regression input with
#   cp build/fuzz/findings/<target>/crash-... tests/fuzz/corpus/<target>/regress-<what>
set -euo pipefail

cd "$(dirname "$0")/.."
ci=0
if [[ ${1:-} == --ci ]]; then
  ci=1
  shift
fi
seconds=${FUZZ_SECONDS:-60}
runs=${FUZZ_RUNS:-2000}
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then
  if ((ci)); then runs=$1; else seconds=$1; fi
  shift
fi
targets=("$@")
((${#targets[@]})) || targets=(save_bmp conv_file dosu)
for t in "${targets[@]}"; do
  [[ -d tests/fuzz/corpus/$t ]] || { echo "fuzz.sh: no target $t" >&2; exit 2; }
done

# The base packages and the fuzzing compiler.
scripts/setup-deps.sh base fuzz

build=build/fuzz
mkdir -p "$build"
cmake --preset fuzz >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build --preset fuzz -j"${VAVEDAD_JOBS:-$(nproc)}" >"$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }

# Per input: no more than 25 s and 2.5 GiB. The slowest inputs the targets
# run take well under a second (they skip legal images of some size).
# The entropic schedule's set of rare features is cut to its 100 rarest
# once the commonest of them has been met 32 times, not 255: libFuzzer
# searches that set for every feature of every execution, which with the
# DOSU target's ~20 000 features took a fifth of its time.
fuzz_flags=(-timeout=25 -rss_limit_mb=2560 -max_len=8192 -print_final_stats=1
  -entropic_feature_frequency_threshold=32)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The targets' scratch files on a memory file system where there is one:
# the PDF library syncs every file it writes.
if [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]]; then
  TMPDIR=$(mktemp -d /dev/shm/vavedad-fuzz.XXXXXX)
  export TMPDIR
  trap 'rm -rf "$TMPDIR"' EXIT
fi

pids=()
for t in "${targets[@]}"; do
  findings=$build/findings/$t
  rm -rf "$findings"
  mkdir -p "$findings"
  if ((ci)); then
    # libFuzzer runs every input of the corpus first, then mutates; -runs
    # counts both.
    corpus=$build/ci-corpus/$t
    rm -rf "$corpus"
    mkdir -p "$corpus"
    cp -p tests/fuzz/corpus/"$t"/* "$corpus"/
    inputs=$(find "$corpus" -type f | wc -l)
    mode=(-seed=1 -runs=$((inputs + runs)))
  else
    corpus=$build/corpus/$t
    mkdir -p "$corpus"
    cp -p tests/fuzz/corpus/"$t"/* "$corpus"/  # seeds refreshed; found inputs kept
    mode=(-max_total_time="$seconds")
  fi
  dict=()
  [[ -f tests/fuzz/$t.dict ]] && dict=(-dict="tests/fuzz/$t.dict")
  "$build/tests/fuzz/${t}_fuzzer" "${fuzz_flags[@]}" "${mode[@]}" "${dict[@]}" \
    -artifact_prefix="$findings/" "$corpus" >"$build/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
printf '\n%-10s %12s %8s %8s %8s %8s  %s\n' target executions exec/s cov ft corpus result
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log=$build/$t.log
  rc=0
  wait "${pids[$i]}" || rc=$?
  # The last status line libFuzzer printed: "#N DONE cov: C ft: F corp: ..."
  last=$(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -n 1 || true)
  execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -n 1)
  speed=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+).*/\1/p' "$log" | tail -n 1)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  # The units libFuzzer keeps (the working directory also holds those it has
  # since replaced).
  files=$(sed -nE 's/.* corp: ([0-9]+)\/.*/\1/p' <<<"$last")
  findings=$(find "$build/findings/$t" -type f | wc -l)
  result=ok
  if ((rc != 0 || findings != 0)); then
    result="FAILED (exit $rc, $findings finding(s); see $log)"
    failed=1
  fi
  printf '%-10s %12s %8s %8s %8s %8s  %s\n' "$t" "${execs:-?}" "${speed:-?}" "${cov:-?}" \
    "${ft:-?}" "${files:-?}" "$result"
done

if ((failed)); then
  echo
  for t in "${targets[@]}"; do
    for f in "$build/findings/$t"/*; do
      [[ -e $f ]] || continue
      echo "finding: $f   reproduce: $build/tests/fuzz/${t}_fuzzer $f"
    done
    grep -E '^(SUMMARY|==[0-9]+==ERROR)|: runtime error:|\.cc:[0-9]+: ' "$build/$t.log" | head -n 5 || true
  done
  exit 1
fi
((ci)) && rm -rf "$build/ci-corpus"
if ((ci)); then
  echo "fuzz.sh: the corpus and $runs runs from seed 1 per target, no findings"
else
  echo "fuzz.sh: ${seconds} s per target, no findings"
fi
