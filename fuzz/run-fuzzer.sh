#!/bin/sh
# Runs one fuzzer for a bounded time over a copy of its seed corpus, so that
# the committed seeds are never written to. A crashing input is kept in the
# artifact directory and fails the run.
#   run-fuzzer.sh FUZZER SEED_DIR SECONDS ARTIFACT_DIR
set -eu
fuzzer=$1 seeds=$2 seconds=$3 artifacts=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-fuzz-corpus-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cp "$seeds"/* "$work"/
mkdir -p "$artifacts"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work"
