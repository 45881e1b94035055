#!/usr/bin/env bash
# Runs every fuzz target for SECONDS seconds (default 180) on a working copy
# of its seed corpus, one after the other, and prints for each the number of
# executions and whether it found anything. A finding leaves its input in
# BUILD/fuzz-findings/<target>/ and makes the script exit with status 1.
# Usage: fuzz/run-fuzz.sh BUILD [SECONDS] [TARGET...]
set -uo pipefail

build=$1
seconds=${2:-180}
shift $(( $# >= 2 ? 2 : $# ))
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(database lexer expression ppmd sql)
here=$(cd "$(dirname "$0")" && pwd)

status=0
for t in "${targets[@]}"; do
  work="$build/fuzz-corpus/$t"
  findings="$build/fuzz-findings/$t"
  mkdir -p "$work" "$findings"
  cp -n "$here/corpus/$t"/* "$work"/ 2>/dev/null || true
  log="$build/fuzz-$t.log"
  "$build/fuzz/fuzz_$t" "$work" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/" -print_final_stats=1 >"$log" 2>&1
  rc=$?
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  found=$(ls "$findings" | wc -l)
  echo "fuzz_$t: ${execs:-?} executions in ${seconds} s, corpus $(ls "$work" | wc -l) inputs, findings: $found (exit $rc, log $log)"
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then status=1; fi
done
exit $status
