#!/usr/bin/env bash
# Builds the filter's libFuzzer targets with clang (ASan + UBSan) and runs each for a bounded
# time or number of runs:
#   filter_fuzzer             server-name parser, outbound and new-flow decisions, domain rule;
#   handshake_records_fuzzer  gathering a ClientHello cut into TLS records;
#   request_framer_fuzzer     cutting a control-socket client's bytes into request lines;
#   control_handler_fuzzer    answering one request line.
# usage: run_filter_fuzzer.sh SOURCE_DIR WORK_DIR SECONDS|runs=N [SEED_DIR]   (each fuzzer)
# Fails when a fuzzer finds a crash, a sanitizer report or a broken invariant; prints each
# fuzzer's final count of runs.
set -euo pipefail
source_dir=$1 work_dir=$2 budget=$3 seed_dir=${4:-}
mkdir -p "$work_dir"
if [[ $budget == runs=* ]]; then limit=(-runs="${budget#runs=}"); else limit=(-max_total_time="$budget"); fi
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$source_dir" -I"$source_dir/tests/filter")

build() { # NAME SOURCES…
    local name=$1; shift
    clang++ "${flags[@]}" "$@" -licuuc -lidn2 -o "$work_dir/$name"
}
core=(unicode_text canonical_host idna_host host_tables blocked_domain_index blocked_host filter_state
      server_name_parser handshake_records outbound_data_decision flow_host_name quic_datagram flow_decision)
core_sources=()
for name in "${core[@]}"; do core_sources+=("$source_dir/filter/$name.cpp"); done
build filter_fuzzer "$source_dir/tests/filter/filter_fuzz_target.cpp" "${core_sources[@]}"
build handshake_records_fuzzer "$source_dir/tests/filter/handshake_records_fuzz_target.cpp" \
    "$source_dir/filter/handshake_records.cpp" "$source_dir/filter/server_name_parser.cpp" "$source_dir/filter/unicode_text.cpp"
build request_framer_fuzzer "$source_dir/tests/filter/linux/request_framer_fuzz_target.cpp" \
    "$source_dir/filter/linux/request_framer.cpp"
build control_handler_fuzzer "$source_dir/tests/filter/linux/control_handler_fuzz_target.cpp" \
    "$source_dir/filter/linux/control_handler.cpp" "$source_dir/filter/linux/filter_configuration.cpp"

# Seeds: real ClientHellos (for the handshake gatherer without their record header), a small
# block list, a flow description, a few requests.
for corpus in filter handshake_records request_framer control_handler; do mkdir -p "$work_dir/$corpus-corpus"; done
mkdir -p "$work_dir/artifacts"
if [ -n "$seed_dir" ] && [ -d "$seed_dir" ]; then
    for hello in "$seed_dir"/*.bin; do
        { printf '\x00'; cat "$hello"; } > "$work_dir/filter-corpus/seed-$(basename "$hello")"
        { printf '\x07'; tail -c +6 "$hello"; } > "$work_dir/handshake_records-corpus/seed-$(basename "$hello")"
    done
fi
printf '\x01a.b\nwww.c.d\n*.e.f\nhttps://G.H:1/x\nb\xc3\xbccher.de\nx.y.a.b' > "$work_dir/filter-corpus/seed-domains"
printf '\x02\x7e\n2606:4700::6810:84e5\n443\n' > "$work_dir/filter-corpus/seed-flow"
requests='{"request":"activate"}\n{"request":"load"}\n{"request":"status"}\n'
printf "\x20\x05$requests" > "$work_dir/request_framer-corpus/seed-requests"
printf '{"request":"save","configuration":{"enabled":true,"localizedDescription":"Halvo","providerConfiguration":{"filterSockets":true,"vendorConfiguration":{"domains":["a.b"],"ips":[]}}}}' \
    > "$work_dir/control_handler-corpus/seed-save"
printf '{"request":"activate"}' > "$work_dir/control_handler-corpus/seed-activate"

cd "$work_dir"
for fuzzer in filter_fuzzer:filter-corpus:4200 handshake_records_fuzzer:handshake_records-corpus:4200 \
              request_framer_fuzzer:request_framer-corpus:4096 control_handler_fuzzer:control_handler-corpus:1024; do
    IFS=: read -r name corpus max_len <<< "$fuzzer"
    echo "== $name"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "./$name" "${limit[@]}" -print_final_stats=1 -max_len="$max_len" \
        -artifact_prefix="$work_dir/artifacts/$name-" "$corpus" 2>&1 | tee "$name.log" | grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)" || true
    if grep -qE "^==[0-9]+==ERROR|^SUMMARY:|deadly signal|Test unit written" "$name.log"; then
        tail -40 "$name.log"
        exit 1
    fi
done
