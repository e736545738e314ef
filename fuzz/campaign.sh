#!/usr/bin/env bash
# Long fuzzing campaign: runs each target in slices until it has made GOAL executions
# in total, and keeps a ledger of every slice (target, executions, command).
#   fuzz/campaign.sh BUILD_DIR GOAL SLICE_SECONDS TARGET...
# Build the targets first (scripts/fuzz 1 does). Stops at the first finding.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1 goal=$2 slice=$3
shift 3
ledger="$dir/campaign.ledger"
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=2:quarantine_size_mb=16}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for t in "$@"; do
  mkdir -p "$dir/corpus/$t" "$dir/artifacts/$t" "fuzz/regressions/$t"
  while :; do
    done_runs=$(awk -v t="$t" '$1 == t { s += $2 } END { print s + 0 }' "$ledger" 2>/dev/null || echo 0)
    [ "$done_runs" -ge "$goal" ] && break
    cmd=("$dir/fuzz/fuzz_$t" -max_total_time="$slice" -timeout=10 -rss_limit_mb=2048 -max_len=${FUZZ_MAX_LEN:-1024}
         -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t/"
         "$dir/corpus/$t" "fuzz/corpus/$t" "fuzz/regressions/$t")
    log="$dir/artifacts/$t/campaign.$$.log"
    if ! "${cmd[@]}" >"$log" 2>&1; then
      echo "$t FINDING $(date +%T) ${cmd[*]}" >>"$ledger"
      exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$t $runs $(date +%T) ASAN_OPTIONS=$ASAN_OPTIONS ${cmd[*]}" >>"$ledger"
  done
done
