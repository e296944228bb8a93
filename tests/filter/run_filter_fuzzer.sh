#!/usr/bin/env bash
# Builds the filter's libFuzzer target with clang (ASan + UBSan) and runs it for a bounded time.
# usage: run_filter_fuzzer.sh SOURCE_DIR WORK_DIR SECONDS [SEED_DIR]
# Fails when the fuzzer finds a crash, a sanitizer report or a broken invariant.
set -euo pipefail
source_dir=$1 work_dir=$2 seconds=$3 seed_dir=${4:-}
mkdir -p "$work_dir/corpus" "$work_dir/artifacts"

core=(unicode_text canonical_host idna_host host_tables blocked_domain_index blocked_host filter_state
      server_name_parser handshake_records outbound_data_decision flow_host_name flow_decision)
sources=("$source_dir/tests/filter/filter_fuzz_target.cpp")
for name in "${core[@]}"; do sources+=("$source_dir/filter/$name.cpp"); done

clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$source_dir" -I"$source_dir/tests/filter" "${sources[@]}" -licuuc -lidn2 -o "$work_dir/filter_fuzzer"

# Seeds: real ClientHellos (selector 0), a small block list (1) and a flow description (2).
if [ -n "$seed_dir" ] && [ -d "$seed_dir" ]; then
    for hello in "$seed_dir"/*.bin; do
        { printf '\x00'; cat "$hello"; } > "$work_dir/corpus/seed-$(basename "$hello")"
    done
fi
printf '\x01a.b\nwww.c.d\n*.e.f\nhttps://G.H:1/x\nx.y.a.b' > "$work_dir/corpus/seed-domains"
printf '\x02\x7e\n2606:4700::6810:84e5\n443\n' > "$work_dir/corpus/seed-flow"

cd "$work_dir"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ./filter_fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len=4200 \
    -artifact_prefix="$work_dir/artifacts/" corpus
