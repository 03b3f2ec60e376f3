#!/usr/bin/env bash
# Runs the benchmarks behind `make bench` and prints one table, then, as the
# last line, the headline figures as name=value pairs.
#
#   1. report rate: flow lines per second from 30-record datagrams on one core
#      (Google Benchmark), beside `nfdump -r FILE -o csv` over records that
#      nfcapd captured from the same simulator; the same for 30-record v9 and
#      IPFIX datagrams, beside the v5 rate; and the v5 rate with the
#      per-exporter counting the listener does, to tell what counting costs:
#      alternating runs pinned to one core, the median of the pairs' costs
#      with their spread (bench/pairs.sh); the lines linked to their
#      datagram's number against the same lines linked to none;
#      and the same listener path with the Templates window's catalog, closed
#      and with a template selected, to tell what that window costs; the
#      Datagram window opened on a datagram of a full 256 MiB ring of kept
#      datagrams;
#   2. end to end: the main window (offscreen) listening in the flow view while
#      nfsim streams at a ladder of rates, the collector alone through the same
#      ladder (to tell the window's share), a bare recvmmsg loop on the same
#      socket settings (the machine's limit), and nfcapd through it with the
#      same kernel receive buffer; the headline's e2e_limit says whether the
#      bare loop kept every record even at full speed (the sender was the
#      limit); then the window listening on ::1 with nfsim sending over IPv6,
#      against the same ladder over IPv4 (e2e_ipv6_vs_ipv4); then the window
#      decoding v9 and IPFIX datagrams of the same flows against the bare
#      loop (e2e_v9_vs_drain, e2e_ipfix_vs_drain); then the window
#      on a private X server with an accessibility bus, the accessibility
#      bridge off and then on (bench/a11yladder.sh);
#   3. the log at scale: a million lines appended to the log pane, the memory
#      they take, and saving them against a plain write of the same bytes;
#      then a hundred million: resident memory, jumps through the log, and
#      saves against plain writes (medians of alternating runs), the saved
#      file checked against formatting every line at once; then finding in it:
#      a needle found nowhere and the count of a common one (each on one core,
#      beside `grep -c` over the saved file), the next match from the caret,
#      and the window's longest stall while a search runs as lines stream in;
#      then ten million lines saved while nfsim streams at 50,000 datagrams/s:
#      the window's longest stall from the click to the end of the save;
#      then the Datagram window following the current line while the log
#      scrolls through 20,000 kept IPFIX datagrams: the window's longest stall.
#   4. captures: a capture of 30-record v5 datagrams read with `trevanix
#      --read` to a file, beside the report rate of section 1 and beside
#      `tshark -T fields` printing the same records; saving kept datagrams as
#      a capture beside a plain write of as many bytes; and the end-to-end
#      ladder of section 2 again with keeping off, to tell what keeping costs.
#   5. pipeline (bench/pipeline.sh): `--listen`'s zero-loss rate against the
#      bare drain loop, the listener's CPU with one `--forward` target against
#      none, and `--replay --rate 0` against nfsim as the bare sender.
#
# Settings (environment): BENCH_BUILD (build folder), BENCH_PORT, BENCH_RATES
# (datagrams/s, comma-separated, 0 = as fast as nfsim can), BENCH_SECONDS
# (sending time per rate), BENCH_LOG_LINES, BENCH_BIG_LOG_LINES (the large
# log, default 100000000; needs about 25 GB free in /tmp and the cache
# folder), BENCH_SAVE_RUNS, BENCH_SAVE_STALL_LINES (the log saved while
# streaming, default 10000000), BENCH_CAPTURE_DATAGRAMS (default 100000),
# BENCH_SKIP_BUILD=1.
set -euo pipefail

cd "$(dirname "$0")/.."
# shellcheck source=bench/pairs.sh
source bench/pairs.sh
BUILD=${BENCH_BUILD:-build-bench}
PORT=${BENCH_PORT:-39555}
# Up to where a bare loop keeps everything on a quiet machine, and full speed;
# the ladders add finer rungs below their first loss (window_bench --refine).
RATES=${BENCH_RATES:-10000,25000,50000,75000,100000,125000,150000,165000,180000,200000,250000,300000,400000,500000,600000,0}
SEND_SECONDS=${BENCH_SECONDS:-1}
MIN_DATAGRAMS=${BENCH_MIN_DATAGRAMS:-10000}
# Datagrams per second that a rate of 0 (as fast as possible) plans for: about
# what nfsim reaches on loopback, so that such a step lasts as long as the others.
FULL_SPEED=300000
LOG_LINES=${BENCH_LOG_LINES:-1000000}
BIG_LOG_LINES=${BENCH_BIG_LOG_LINES:-100000000}
SAVE_RUNS=${BENCH_SAVE_RUNS:-3}
# Alternating pairs behind every with/without cost (at least five; nine by
# default, as five left a spread of 15–30% on a 2-core machine).
PAIRS=${BENCH_PAIRS:-9}
# The receive buffer the listener asks for (UdpSocket::kRequestedReceiveBufferBytes);
# nfcapd gets the same through -B.
RCVBUF=8388608

work=$(mktemp -d /tmp/trevanix-bench.XXXXXX)
nfcapd_pid=""
cleanup() {
    if [ -n "$nfcapd_pid" ]; then kill "$nfcapd_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

say() { echo "bench: $*" >&2; }
die() { echo "bench: error: $*" >&2; exit 1; }
sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
# Value of name=value in a line of such pairs.
kv() { tr ' ' '\n' <<<"$2" | awk -F= -v k="$1" '$1 == k { print $2; exit }'; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
now_ns() { date +%s%N; }
udp_rcvbuf_errors() { awk '/^Udp:/ { if (!n) { for (i = 1; i <= NF; i++) if ($i == "RcvbufErrors") c = i; n = 1 } else print $c }' /proc/net/snmp; }
port_hex() { printf '%04X' "$1"; }
# Receive queue (bytes waiting) of the UDP socket bound to the port; empty when none.
rx_queue() {
    local hex
    hex=$(awk -v p=":$(port_hex "$1")" 'toupper($2) ~ p"$" { split($5, q, ":"); print q[2]; exit }' /proc/net/udp)
    [ -n "$hex" ] && echo $((16#$hex))
    return 0
}

wait_bound() {
    for _ in $(seq 100); do
        [ -n "$(rx_queue "$1")" ] && return 0
        sleep 0.05
    done
    return 1
}

# Waits until the socket's queue stayed empty for half a second (60 s at most).
wait_drained() {
    local quiet=0
    for _ in $(seq 600); do
        if [ "$(rx_queue "$1")" = "0" ]; then quiet=$((quiet + 1)); else quiet=0; fi
        [ "$quiet" -ge 5 ] && return 0
        sleep 0.1
    done
    return 1
}

# Starts nfcapd on PORT storing into the given folder.
start_nfcapd() {
    nfcapd -b 127.0.0.1 -p "$PORT" -B "$RCVBUF" -w "$1" -t 3600 >"$1/nfcapd.out" 2>&1 &
    nfcapd_pid=$!
    wait_bound "$PORT" || die "nfcapd did not bind port $PORT (see $1/nfcapd.out)"
}

stop_nfcapd() {
    kill -TERM "$nfcapd_pid"
    wait "$nfcapd_pid" || true
    nfcapd_pid=""
}

stored_flows() { nfdump -R "$1" -I 2>/dev/null | awk '/^Flows:/ { print $2; exit }'; }

# ---------------------------------------------------------------- setup
[ "$(awk '{ print $1 }' /proc/sys/net/core/rmem_max)" -ge "$RCVBUF" ] ||
    sudo_if_needed sysctl -q -w net.core.rmem_max="$RCVBUF" ||
    say "could not raise net.core.rmem_max to $RCVBUF; nfcapd gets less than asked"
rmem_max=$(cat /proc/sys/net/core/rmem_max)

if [ "${BENCH_SKIP_BUILD:-0}" != 1 ]; then
    say "building in $BUILD (Release)"
    cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTREVANIX_BENCH=ON -DTREVANIX_TESTS=OFF \
        >"$work/build.log" 2>&1 &&
        nice cmake --build "$BUILD" -j 2 --target nfsim report_bench templates_bench window_bench \
            capture_bench chart_bench datagram_bench trevanix \
            >>"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; die "build failed"; }
fi
NFSIM=$BUILD/nfsim
cores=$(nproc)

# ---------------------------------------------------------------- 1. report rate
say "report rate (Google Benchmark, alternating pinned pairs)"
# One benchmark's lines per second from a bench program, one run in its own
# process.
bench_rate() {
    "$BUILD/$1" --benchmark_filter="^$2/" --benchmark_format=csv 2>>"$work/report.err" |
        awk -F, -v name="\"$2/" 'index($0, name) == 1 { printf "%.0f", $7 }'
}
report_rate() { bench_rate report_bench "$1"; }
v5_rate() { report_rate BM_FlowLines30; }
v5_counted_rate() { report_rate BM_FlowLines30Counted; }
v9_rate() { report_rate BM_V9Lines30; }
v9_counted_rate() { report_rate BM_V9Lines30Counted; }
ipfix_rate() { report_rate BM_IpfixLines30; }
ipfix_counted_rate() { report_rate BM_IpfixLines30Counted; }
sflow_rate() { report_rate BM_SflowLines7; }
# The exporter checks run after the counting: their cost is against it.
v5_checked_rate() { report_rate BM_FlowLines30Checked; }
v9_checked_rate() { report_rate BM_V9Lines30Checked; }
ipfix_checked_rate() { report_rate BM_IpfixLines30Checked; }
# Each with/without row: cost, spread, rate without, rate with.
read -r counting_cost_pct counting_spread_pct report_lines_per_s counted_lines_per_s < <(
    paired_cost_pct "$PAIRS" v5_rate v5_counted_rate || echo)
read -r v9_counting_cost_pct v9_counting_spread_pct v9_lines_per_s v9_counted_lines_per_s < <(
    paired_cost_pct "$PAIRS" v9_rate v9_counted_rate || echo)
read -r ipfix_counting_cost_pct ipfix_counting_spread_pct ipfix_lines_per_s ipfix_counted_lines_per_s < <(
    paired_cost_pct "$PAIRS" ipfix_rate ipfix_counted_rate || echo)
read -r findings_cost_pct_v5 findings_spread_pct_v5 _ checked_lines_per_s < <(
    paired_cost_pct "$PAIRS" v5_counted_rate v5_checked_rate || echo)
read -r findings_cost_pct_v9 findings_spread_pct_v9 _ v9_checked_lines_per_s < <(
    paired_cost_pct "$PAIRS" v9_counted_rate v9_checked_rate || echo)
read -r findings_cost_pct_ipfix findings_spread_pct_ipfix _ ipfix_checked_lines_per_s < <(
    paired_cost_pct "$PAIRS" ipfix_counted_rate ipfix_checked_rate || echo)
[ -n "$report_lines_per_s" ] && [ -n "$counted_lines_per_s" ] && [ -n "$v9_lines_per_s" ] &&
    [ -n "$ipfix_lines_per_s" ] && [ -n "$v9_counted_lines_per_s" ] &&
    [ -n "$ipfix_counted_lines_per_s" ] && [ -n "$checked_lines_per_s" ] &&
    [ -n "$v9_checked_lines_per_s" ] && [ -n "$ipfix_checked_lines_per_s" ] || { cat "$work/report.err" >&2; die "no report rate"; }
# Each stream's per-second buckets (the chart over time) on top of the
# counting and the checks: the dearer of v5 and IPFIX (options records read).
v5_rated_rate() { report_rate BM_FlowLines30Rated; }
ipfix_rated_rate() { report_rate BM_IpfixLines30Rated; }
read -r rates_cost_pct_v5 rates_spread_pct_v5 _ rated_lines_per_s < <(
    paired_cost_pct "$PAIRS" v5_checked_rate v5_rated_rate || echo)
read -r rates_cost_pct_ipfix rates_spread_pct_ipfix _ ipfix_rated_lines_per_s < <(
    paired_cost_pct "$PAIRS" ipfix_checked_rate ipfix_rated_rate || echo)
[ -n "$rates_cost_pct_v5" ] && [ -n "$rates_cost_pct_ipfix" ] || { cat "$work/report.err" >&2; die "no rates cost"; }
rates_cost_pct=$(calc '%.1f' "($rates_cost_pct_v5 > $rates_cost_pct_ipfix) ? $rates_cost_pct_v5 : $rates_cost_pct_ipfix")
# The line link, each line's datagram number (what leads a line to its
# datagram): the listener's compact lines linked against the same lines
# linked to none; the dearer of flow lines (30 a datagram) and packet lines
# (one a datagram, so a link each).
flow_unlinked_rate() { report_rate BM_FlowLines30Unlinked; }
flow_linked_rate() { report_rate BM_FlowLines30Linked; }
packet_unlinked_rate() { report_rate BM_PacketLinesUnlinked; }
packet_linked_rate() { report_rate BM_PacketLinesLinked; }
read -r link_cost_pct_flow link_spread_pct_flow flow_unlinked_lines_per_s flow_linked_lines_per_s < <(
    paired_cost_pct "$PAIRS" flow_unlinked_rate flow_linked_rate || echo)
read -r link_cost_pct_packet link_spread_pct_packet packet_unlinked_lines_per_s packet_linked_lines_per_s < <(
    paired_cost_pct "$PAIRS" packet_unlinked_rate packet_linked_rate || echo)
[ -n "$link_cost_pct_flow" ] && [ -n "$link_cost_pct_packet" ] || { cat "$work/report.err" >&2; die "no link cost"; }
link_cost_pct=$(calc '%.1f' "($link_cost_pct_flow > $link_cost_pct_packet) ? $link_cost_pct_flow : $link_cost_pct_packet")
# One live redraw of the chart, 8 streams over an hour, on the window thread.
chart_line=$(QT_QPA_PLATFORM=offscreen pinned "$BUILD/chart_bench" 31 2>>"$work/report.err")
chart_redraw_ms=$(kv chart_redraw_ms "$chart_line")
[ -n "$chart_redraw_ms" ] || { cat "$work/report.err" >&2; die "no chart redraw time"; }
# The Datagram window opened on a datagram of a full 256 MiB ring of kept
# datagrams (newest, middle, oldest; the slowest median), beside replaying
# the whole ring, which every open did before chunks kept their templates.
datagram_line=$(pinned "$BUILD/datagram_bench" --dir "$work" --mb 256 2>>"$work/report.err")
datagram_open_ms=$(kv datagram_open_ms "$datagram_line")
[ -n "$datagram_open_ms" ] || { cat "$work/report.err" >&2; die "no datagram open time"; }
# The Templates window's catalog on the listener, with the window closed and
# with a template selected, each against the listener without it.
templates_rate() { bench_rate templates_bench "$1"; }
v9_listener_rate() { templates_rate BM_V9Listener; }
v9_closed_rate() { templates_rate BM_V9ListenerTemplatesClosed; }
v9_open_rate() { templates_rate BM_V9ListenerTemplatesOpen; }
ipfix_listener_rate() { templates_rate BM_IpfixListener; }
ipfix_closed_rate() { templates_rate BM_IpfixListenerTemplatesClosed; }
ipfix_open_rate() { templates_rate BM_IpfixListenerTemplatesOpen; }
read -r templates_V9_closed_pct templates_V9_closed_spread templates_V9_base _ < <(
    paired_cost_pct "$PAIRS" v9_listener_rate v9_closed_rate || echo)
read -r templates_V9_open_pct templates_V9_open_spread _ _ < <(
    paired_cost_pct "$PAIRS" v9_listener_rate v9_open_rate || echo)
read -r templates_Ipfix_closed_pct templates_Ipfix_closed_spread templates_Ipfix_base _ < <(
    paired_cost_pct "$PAIRS" ipfix_listener_rate ipfix_closed_rate || echo)
read -r templates_Ipfix_open_pct templates_Ipfix_open_spread _ _ < <(
    paired_cost_pct "$PAIRS" ipfix_listener_rate ipfix_open_rate || echo)
[ -n "$templates_V9_closed_pct" ] && [ -n "$templates_V9_open_pct" ] &&
    [ -n "$templates_Ipfix_closed_pct" ] && [ -n "$templates_Ipfix_open_pct" ] ||
    { cat "$work/report.err" >&2; die "no templates rate"; }
# The options tables on the listener (they run with the window closed too),
# on datagrams with an interface table every 16.
v9_options_base_rate() { templates_rate BM_V9ListenerWithOptionsData; }
v9_options_rate() { templates_rate BM_V9ListenerOptionsTables; }
ipfix_options_base_rate() { templates_rate BM_IpfixListenerWithOptionsData; }
ipfix_options_rate() { templates_rate BM_IpfixListenerOptionsTables; }
read -r options_V9_pct options_V9_spread _ _ < <(
    paired_cost_pct "$PAIRS" v9_options_base_rate v9_options_rate || echo)
read -r options_Ipfix_pct options_Ipfix_spread _ _ < <(
    paired_cost_pct "$PAIRS" ipfix_options_base_rate ipfix_options_rate || echo)
[ -n "$options_V9_pct" ] && [ -n "$options_Ipfix_pct" ] ||
    { cat "$work/report.err" >&2; die "no options tables rate"; }
options_cost_pct=$(calc '%.1f' "($options_V9_pct > $options_Ipfix_pct) ? $options_V9_pct : $options_Ipfix_pct")
# Every record as JSON Lines against the report's lines of the same IPFIX
# datagrams, each after the one decode: the medians of alternating pairs.
ipfix_report_lines_rate() { templates_rate BM_IpfixReportLines; }
ipfix_json_lines_rate() { templates_rate BM_IpfixJsonLines; }
read -r _ _ json_report_lines_per_s json_lines_per_s < <(
    paired_cost_pct "$PAIRS" ipfix_report_lines_rate ipfix_json_lines_rate || echo)
[ -n "$json_lines_per_s" ] && [ -n "$json_report_lines_per_s" ] ||
    { cat "$work/report.err" >&2; die "no JSON rate"; }
json_vs_report=$(calc '%.2f' "$json_lines_per_s / $json_report_lines_per_s")
# The headline takes the dearer of v9 and IPFIX.
templates_closed_cost_pct=$(calc '%.1f' "($templates_V9_closed_pct > $templates_Ipfix_closed_pct) ? $templates_V9_closed_pct : $templates_Ipfix_closed_pct")
templates_open_cost_pct=$(calc '%.1f' "($templates_V9_open_pct > $templates_Ipfix_open_pct) ? $templates_V9_open_pct : $templates_Ipfix_open_pct")
v9_vs_v5=$(calc '%.2f' "$v9_lines_per_s / $report_lines_per_s")
ipfix_vs_v5=$(calc '%.2f' "$ipfix_lines_per_s / $report_lines_per_s")
sflow_lines_per_s=$(sflow_rate)
[ -n "$sflow_lines_per_s" ] || { cat "$work/report.err" >&2; die "no sFlow rate"; }
sflow_vs_v5=$(calc '%.2f' "$sflow_lines_per_s / $report_lines_per_s")
v9_counted_vs_v5=$(calc '%.2f' "$v9_counted_lines_per_s / $report_lines_per_s")
ipfix_counted_vs_v5=$(calc '%.2f' "$ipfix_counted_lines_per_s / $report_lines_per_s")

say "nfdump -o csv over records captured by nfcapd"
mkdir -p "$work/capture"
start_nfcapd "$work/capture"
"$NFSIM" --port "$PORT" --count 40000 --records 30 --rate 20000 --seed 3 --kv >/dev/null
wait_drained "$PORT" || true
stop_nfcapd
capture_file=$(ls "$work"/capture/nfcapd.[0-9]* | head -1)
nfdump_flows=$(stored_flows "$work/capture")
t0=$(now_ns)
nfdump -r "$capture_file" -o csv >/dev/null
t1=$(now_ns)
nfdump_lines_per_s=$(calc '%.0f' "$nfdump_flows / (($t1 - $t0) / 1e9)")
rm -rf "$work/capture"
report_vs_nfdump=$(calc '%.1f' "$report_lines_per_s / $nfdump_lines_per_s")

# ---------------------------------------------------------------- 2. end to end
say "end to end: the window, rates $RATES datagrams/s"
"$BUILD/window_bench" e2e --nfsim "$NFSIM" --port "$PORT" --rates "$RATES" \
    --seconds "$SEND_SECONDS" --min-datagrams "$MIN_DATAGRAMS" --full-speed-rate "$FULL_SPEED" --settings "$work" \
    >"$work/e2e.txt" 2>"$work/e2e.err" || { cat "$work/e2e.err" >&2; die "window_bench e2e failed"; }

say "end to end: the collector alone (lines counted, no window), same rates"
"$BUILD/window_bench" e2e --nfsim "$NFSIM" --port "$PORT" --rates "$RATES" --without-window \
    --seconds "$SEND_SECONDS" --min-datagrams "$MIN_DATAGRAMS" --full-speed-rate "$FULL_SPEED" \
    >"$work/collector.txt" 2>"$work/collector.err" || { cat "$work/collector.err" >&2; die "window_bench e2e --without-window failed"; }

say "end to end: a bare recvmmsg loop, same rates"
"$BUILD/window_bench" e2e --nfsim "$NFSIM" --port "$PORT" --rates "$RATES" --bare-drain \
    --seconds "$SEND_SECONDS" --min-datagrams "$MIN_DATAGRAMS" --full-speed-rate "$FULL_SPEED" \
    >"$work/drain.txt" 2>"$work/drain.err" || { cat "$work/drain.err" >&2; die "window_bench e2e --bare-drain failed"; }

say "end to end: the window with an IPv6 sender (::1), same rates"
"$BUILD/window_bench" e2e --nfsim "$NFSIM" --port "$PORT" --rates "$RATES" --ipv6 \
    --seconds "$SEND_SECONDS" --min-datagrams "$MIN_DATAGRAMS" --full-speed-rate "$FULL_SPEED" --settings "$work" \
    >"$work/e2e-ipv6.txt" 2>"$work/e2e-ipv6.err" || { cat "$work/e2e-ipv6.err" >&2; die "window_bench e2e --ipv6 failed"; }

for protocol in v9 ipfix; do
    say "end to end: the window decoding $protocol datagrams of the same flows, same rates"
    "$BUILD/window_bench" e2e --nfsim "$NFSIM" --port "$PORT" --rates "$RATES" --protocol "$protocol" \
        --seconds "$SEND_SECONDS" --min-datagrams "$MIN_DATAGRAMS" --full-speed-rate "$FULL_SPEED" --settings "$work" \
        >"$work/e2e-$protocol.txt" 2>"$work/e2e-$protocol.err" || { cat "$work/e2e-$protocol.err" >&2; die "window_bench e2e --protocol $protocol failed"; }
done

say "end to end: the window on a private X server, accessibility bridge off then on, same rates"
bench/a11yladder.sh "$work/e2e-plain.txt" "$work/e2e-a11y.txt" -- \
    "$BUILD/window_bench" e2e --nfsim "$NFSIM" --port "$PORT" --rates "$RATES" \
    --seconds "$SEND_SECONDS" --min-datagrams "$MIN_DATAGRAMS" --full-speed-rate "$FULL_SPEED" --settings "$work" \
    2>"$work/a11y.err" || { cat "$work/a11y.err" >&2; die "window_bench e2e with the accessibility bridge failed"; }

say "end to end: nfcapd, same rates"
: >"$work/nfcapd.txt"
IFS=, read -r -a rate_list <<<"$RATES"
for rate in "${rate_list[@]}"; do
    planned=$rate
    [ "$rate" != 0 ] || planned=$FULL_SPEED
    count=$(calc '%.0f' "$planned * $SEND_SECONDS")
    [ "$count" -ge "$MIN_DATAGRAMS" ] || count=$MIN_DATAGRAMS
    dir="$work/nfcapd-$rate"
    mkdir -p "$dir"
    start_nfcapd "$dir"
    granted=$(awk '/SO_RCVBUF to/ { print $(NF - 1) }' "$dir/nfcapd.out")
    before=$(udp_rcvbuf_errors)
    sent=$("$NFSIM" --port "$PORT" --count "$count" --records 30 --rate "$rate" --seed 6 --kv)
    wait_drained "$PORT" || say "nfcapd still busy after 60 s at $rate datagrams/s"
    after=$(udp_rcvbuf_errors)
    stop_nfcapd
    echo "nfcapd target_dgrams_per_s=$rate achieved_dgrams_per_s=$(kv datagrams_per_s "$sent") records=$(kv records "$sent") stored=$(stored_flows "$dir") rcvbuf_errors=$((after - before)) rcvbuf_bytes=${granted:-?}" >>"$work/nfcapd.txt"
    rm -rf "$dir"
done

# ---------------------------------------------------------------- 3. log at scale
say "log at scale: $LOG_LINES lines"
log_line=$("$BUILD/window_bench" log --lines "$LOG_LINES" --dir "$work" 2>"$work/log.err") ||
    { cat "$work/log.err" >&2; echo "$log_line" >&2; die "window_bench log failed"; }
say "log at scale: $BIG_LOG_LINES lines (a few minutes)"
big_line=$("$BUILD/window_bench" log --lines "$BIG_LOG_LINES" --dir "$work" --save-runs "$SAVE_RUNS" 2>"$work/big.err") ||
    { cat "$work/big.err" >&2; echo "$big_line" >&2; die "window_bench log (large) failed"; }

SAVE_STALL_LINES=${BENCH_SAVE_STALL_LINES:-10000000}
say "saving $SAVE_STALL_LINES lines while nfsim streams at 50,000 datagrams/s"
save_stall=$("$BUILD/window_bench" savestall --lines "$SAVE_STALL_LINES" --dir "$work" --nfsim "$NFSIM" \
    --port "$PORT" --rate 50000 2>"$work/savestall.err") ||
    { cat "$work/savestall.err" >&2; echo "$save_stall" >&2; die "window_bench savestall failed"; }
save_stall_ms=$(kv save_stall_ms "$save_stall")
say "the Datagram window following the current line while the log scrolls"
follow=$("$BUILD/window_bench" datagramfollow --dir "$work" --nfsim "$NFSIM" --port "$PORT" \
    2>"$work/follow.err") ||
    { cat "$work/follow.err" >&2; echo "$follow" >&2; die "window_bench datagramfollow failed"; }
datagram_follow_stall_ms=$(kv datagram_follow_stall_ms "$follow")

# ---------------------------------------------------------------- 4. captures
CAPTURE_DATAGRAMS=${BENCH_CAPTURE_DATAGRAMS:-100000}
say "captures: $CAPTURE_DATAGRAMS datagrams of 30 v5 records read with --read (one core)"
# Processor time (user + system, every thread), as Google Benchmark counts the
# report's: the rates then compare on a machine shared with other work too.
cpu_seconds() { local TIMEFORMAT='%U %S'; { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ print $1 + $2 }'; }
# One program pinned to the pairs' core.
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$PAIR_CORE")
capture_records=$(kv records "$("$BUILD/capture_bench" make --out "$work/bench.pcap" --datagrams "$CAPTURE_DATAGRAMS")")
read_s=$(cpu_seconds "${pin[@]}" "$BUILD/trevanix" --read "$work/bench.pcap" --flow --output "$work/read.txt")
read_lines=$(($(wc -l <"$work/read.txt") - 1))
[ "$read_lines" = "$capture_records" ] || die "--read gave $read_lines lines for $capture_records records"
rm -f "$work/read.txt"
capture_read_lines_per_s=$(calc '%.0f' "$read_lines / $read_s")
capture_read_vs_report=$(calc '%.2f' "$capture_read_lines_per_s / $report_lines_per_s")

say "captures: tshark -T fields printing the same records"
tshark_s=$(cpu_seconds sh -c "${pin[*]} tshark -r '$work/bench.pcap' -d udp.port==2055,cflow -T fields \
    -E occurrence=a -e cflow.srcaddr -e cflow.srcport -e cflow.dstaddr -e cflow.dstport \
    -e cflow.octets -e cflow.timestart -e cflow.timeend >'$work/tshark.txt'")
tshark_records=$(awk -F'\t' '{ n += split($1, a, ",") } END { print n }' "$work/tshark.txt")
[ "$tshark_records" = "$capture_records" ] || die "tshark printed $tshark_records of $capture_records records"
rm -f "$work/tshark.txt" "$work/bench.pcap"
tshark_records_per_s=$(calc '%.0f' "$tshark_records / $tshark_s")
capture_read_vs_tshark=$(calc '%.1f' "$capture_read_lines_per_s / $tshark_records_per_s")
# What bounds the row above: --read reports every record as the report does,
# and reads and writes besides, so it cannot pass the report's own rate.
capture_report_vs_tshark=$(calc '%.1f' "$report_lines_per_s / $tshark_records_per_s")

say "captures: saving kept datagrams against a plain write"
capture_save=$("${pin[@]}" "$BUILD/capture_bench" save --dir "$work" --datagrams "$CAPTURE_DATAGRAMS" --runs "$SAVE_RUNS")
capture_save_vs_write=$(kv save_vs_write "$capture_save")

say "captures: end to end with keeping off ([capture] keepmb=0), rates $RATES datagrams/s"
mkdir -p "$work/nokeep"
printf '[capture]\r\nkeepmb=0\r\n' >"$work/nokeep/bench-settings.ini"
"$BUILD/window_bench" e2e --nfsim "$NFSIM" --port "$PORT" --rates "$RATES" \
    --seconds "$SEND_SECONDS" --min-datagrams "$MIN_DATAGRAMS" --full-speed-rate "$FULL_SPEED" --settings "$work/nokeep" \
    >"$work/nokeep.txt" 2>"$work/nokeep.err" || { cat "$work/nokeep.err" >&2; die "window_bench e2e (keeping off) failed"; }

# ---------------------------------------------------------------- table
met() { if awk "BEGIN { exit !($1) }"; then echo yes; else echo NO; fi; }
row() { printf '%-36s | %-48s | %-30s | %-8s | %-8s | %s\n' "$@"; }
fmt() { printf '%.0f' "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta'; }

# Highest rate at which every record made it; the worst stall up to there.
best() { # file field_for_count -> "rate stall"
    awk -v f="$2" '{
        for (i = 2; i <= NF; i++) { split($i, p, "="); v[p[1]] = p[2] }
        if (v[f] == v["records"] && v["achieved_dgrams_per_s"] > rate) { rate = v["achieved_dgrams_per_s"] }
        if (v[f] == v["records"] && v["max_stall_ms"] > stall) { stall = v["max_stall_ms"] }
    } END { printf "%.0f %s\n", rate, (stall == "" ? 0 : stall) }' "$1"
}
read -r ours_rate max_stall_ms < <(best "$work/e2e.txt" lines)
read -r nfcapd_rate _ < <(best "$work/nfcapd.txt" stored)
read -r collector_rate _ < <(best "$work/collector.txt" lines)
read -r drain_rate _ < <(best "$work/drain.txt" lines)
read -r plain_rate _ < <(best "$work/e2e-plain.txt" lines)
read -r ipv6_rate _ < <(best "$work/e2e-ipv6.txt" lines)
e2e_ipv6_vs_ipv4=$(calc '%.2f' "$ipv6_rate / ($ours_rate + ($ours_rate == 0))")
read -r a11y_rate _ < <(best "$work/e2e-a11y.txt" lines)
read -r nokeep_rate _ < <(best "$work/nokeep.txt" lines)
e2e_keep_vs_nokeep=$(calc '%.2f' "$ours_rate / ($nokeep_rate + ($nokeep_rate == 0))")
e2e_vs_drain=$(calc '%.2f' "$ours_rate / ($drain_rate + ($drain_rate == 0))")
# v9 and IPFIX against the bare loop's v5 datagrams: it only counts them, so
# their contents do not change its rate.
read -r v9_e2e_rate _ < <(best "$work/e2e-v9.txt" lines)
read -r ipfix_e2e_rate _ < <(best "$work/e2e-ipfix.txt" lines)
e2e_v9_vs_drain=$(calc '%.2f' "$v9_e2e_rate / ($drain_rate + ($drain_rate == 0))")
e2e_ipfix_vs_drain=$(calc '%.2f' "$ipfix_e2e_rate / ($drain_rate + ($drain_rate == 0))")
e2e_a11y_vs_plain=$(calc '%.2f' "$a11y_rate / ($plain_rate + ($plain_rate == 0))")
# 1 when a ladder kept every record at its fastest step: its figure is where
# the sender stopped, not where the receiver did.
kept_all_at_top() { tail -1 "$1" | awk '{ for (i = 2; i <= NF; i++) { split($i, p, "="); v[p[1]] = p[2] } print (v["lines"] == v["records"]) }'; }
# Which side lost first, for each ladder: the sender when even full speed lost
# nothing (the ladder's figure is then a lower bound), else the receiver.
limit_of() { if [ "$(kept_all_at_top "$1")" = 1 ]; then echo sender; else echo receiver; fi; }
e2e_limit=$(limit_of "$work/drain.txt")
e2e_window_limit=$(limit_of "$work/e2e.txt")
e2e_collector_limit=$(limit_of "$work/collector.txt")
if [ "$nfcapd_rate" -gt 0 ]; then
    e2e_vs_nfcapd=$(calc '%.2f' "$ours_rate / $nfcapd_rate")
else
    e2e_vs_nfcapd=inf
fi
bytes_per_line=$(kv bytes_per_line "$log_line")
link_bytes_per_line=$(kv link_bytes_per_line "$log_line")
big_lines_label=$(calc '%.0fM' "$BIG_LOG_LINES / 1e6")
rss_big_mb=$(kv rss_mb "$big_line")
scroll_ms=$(kv scroll_ms "$big_line")
save_big_vs_write=$(kv write_vs_save "$big_line")
save_vs_write=$(kv save_vs_write "$log_line")
ours_buffer=$(kv rcvbuf_bytes "$(head -1 "$work/e2e.txt")")
nfcapd_buffer=$(kv rcvbuf_bytes "$(head -1 "$work/nfcapd.txt")")

echo
echo "Trevanix benchmark: $cores cores, $(uname -r); receive buffer asked $RCVBUF B (net.core.rmem_max $rmem_max), granted: ours $ours_buffer B, nfcapd $nfcapd_buffer B"
say "pipeline: --listen's zero-loss rate, forwarding's cost, --replay against nfsim"
pipeline=$(bench/pipeline.sh "$BUILD" "$work" "$PORT" "$RATES" "$drain_rate" "$CAPTURE_DATAGRAMS")

row "measurement" "ours" "reference" "ratio" "target" "met"
row "------------------------------------" "------------------------------------------------" "------------------------------" "--------" "--------" "---"
row "report, flow lines/s (1 core)" "$(fmt "$report_lines_per_s")" "nfdump -o csv $(fmt "$nfdump_lines_per_s")" "${report_vs_nfdump}x" ">= 100x" "$(met "$report_vs_nfdump >= 100")"
row "report v9, 30 records, lines/s" "$(fmt "$v9_lines_per_s")" "v5 $(fmt "$report_lines_per_s")" "${v9_vs_v5}x" ">= 0.5x" "$(met "$v9_vs_v5 >= 0.5")"
row "report IPFIX, 30 records, lines/s" "$(fmt "$ipfix_lines_per_s")" "v5 $(fmt "$report_lines_per_s")" "${ipfix_vs_v5}x" ">= 0.5x" "$(met "$ipfix_vs_v5 >= 0.5")"
row "report sFlow v5, 7 flow samples, lines/s" "$(fmt "$sflow_lines_per_s")" "v5 $(fmt "$report_lines_per_s")" "${sflow_vs_v5}x" ">= 0.5x" "$(met "$sflow_vs_v5 >= 0.5")"
row "report + exporter counting, lines/s" "$(fmt "$counted_lines_per_s") (cost ${counting_cost_pct}%, spread ${counting_spread_pct}%)" "without $(fmt "$report_lines_per_s")" "" "<= 5%" "$(met "$counting_cost_pct <= 5")"
row "  the same for v9 (templates kept)" "$(fmt "$v9_counted_lines_per_s") (cost ${v9_counting_cost_pct}%, spread ${v9_counting_spread_pct}%)" "without $(fmt "$v9_lines_per_s")" "" "" ""
row "  the same for IPFIX (templates kept)" "$(fmt "$ipfix_counted_lines_per_s") (cost ${ipfix_counting_cost_pct}%, spread ${ipfix_counting_spread_pct}%)" "without $(fmt "$ipfix_lines_per_s")" "" "" ""
row "report + counting + exporter checks, v5" "$(fmt "$checked_lines_per_s") (cost ${findings_cost_pct_v5}%, spread ${findings_spread_pct_v5}%)" "without $(fmt "$counted_lines_per_s")" "" "<= 5%" "$(met "$findings_cost_pct_v5 <= 5")"
row "  the same for v9" "$(fmt "$v9_checked_lines_per_s") (cost ${findings_cost_pct_v9}%, spread ${findings_spread_pct_v9}%)" "without $(fmt "$v9_counted_lines_per_s")" "" "<= 5%" "$(met "$findings_cost_pct_v9 <= 5")"
row "  the same for IPFIX" "$(fmt "$ipfix_checked_lines_per_s") (cost ${findings_cost_pct_ipfix}%, spread ${findings_spread_pct_ipfix}%)" "without $(fmt "$ipfix_counted_lines_per_s")" "" "<= 5%" "$(met "$findings_cost_pct_ipfix <= 5")"
row "counting + checks + rates over time, v5" "$(fmt "$rated_lines_per_s") (cost ${rates_cost_pct_v5}%, spread ${rates_spread_pct_v5}%)" "without $(fmt "$checked_lines_per_s")" "" "<= 2%" "$(met "$rates_cost_pct_v5 <= 2")"
row "  the same for IPFIX" "$(fmt "$ipfix_rated_lines_per_s") (cost ${rates_cost_pct_ipfix}%, spread ${rates_spread_pct_ipfix}%)" "without $(fmt "$ipfix_checked_lines_per_s")" "" "<= 2%" "$(met "$rates_cost_pct_ipfix <= 2")"
row "lines linked to their datagram, v5 flow" "$(fmt "$flow_linked_lines_per_s") (cost ${link_cost_pct_flow}%, spread ${link_spread_pct_flow}%)" "unlinked $(fmt "$flow_unlinked_lines_per_s")" "" "" ""
row "  the same for packet lines" "$(fmt "$packet_linked_lines_per_s") (cost ${link_cost_pct_packet}%, spread ${link_spread_pct_packet}%)" "unlinked $(fmt "$packet_unlinked_lines_per_s")" "" "" ""
row "chart redraw, 8 streams x 1 h, ms" "$chart_redraw_ms (slowest $(kv chart_redraw_max_ms "$chart_line"), wall $(kv chart_redraw_wall_ms "$chart_line"))" "" "" "<= 20" "$(met "$chart_redraw_ms <= 20")"
row "Datagram window open, 256 MiB kept, ms" "$datagram_open_ms (newest $(kv datagram_open_newest_ms "$datagram_line"), oldest $(kv datagram_open_oldest_ms "$datagram_line"))" "whole ring $(kv full_replay_ms "$datagram_line"), fault step $(kv fault_step_ms "$datagram_line")" "" "<= 50" "$(met "$datagram_open_ms <= 50")"
row "report v9 + counting, lines/s" "$(fmt "$v9_counted_lines_per_s")" "v5 $(fmt "$report_lines_per_s")" "${v9_counted_vs_v5}x" ">= 0.69x" "$(met "$v9_counted_vs_v5 >= 0.69")"
row "report IPFIX + counting, lines/s" "$(fmt "$ipfix_counted_lines_per_s")" "v5 $(fmt "$report_lines_per_s")" "${ipfix_counted_vs_v5}x" ">= 0.73x" "$(met "$ipfix_counted_vs_v5 >= 0.73")"
row "listener + options tables" "cost v9 ${options_V9_pct}% (spread ${options_V9_spread}%), IPFIX ${options_Ipfix_pct}% (spread ${options_Ipfix_spread}%)" "" "" "<= 2%" "$(met "$options_cost_pct <= 2")"
row "JSON Lines, IPFIX records" "$(fmt "$json_lines_per_s") records/s" "report $(fmt "$json_report_lines_per_s") lines/s" "$json_vs_report" ">= 0.3" "$(met "$json_vs_report >= 0.3")"
row "listener + Templates window closed" "cost v9 ${templates_V9_closed_pct}% (spread ${templates_V9_closed_spread}%), IPFIX ${templates_Ipfix_closed_pct}% (spread ${templates_Ipfix_closed_spread}%)" "without $(fmt "$templates_V9_base"), $(fmt "$templates_Ipfix_base") lines/s" "" "<= 2%" "$(met "$templates_closed_cost_pct <= 2")"
row "listener + a template selected" "cost v9 ${templates_V9_open_pct}% (spread ${templates_V9_open_spread}%), IPFIX ${templates_Ipfix_open_pct}% (spread ${templates_Ipfix_open_spread}%)" "the same" "" "<= 10%" "$(met "$templates_open_cost_pct <= 10")"
paste -d'\n' "$work/e2e.txt" "$work/nfcapd.txt" | paste - - | while IFS=$'\t' read -r ours theirs; do
    target=$(kv target_dgrams_per_s "$ours")
    [ "$target" = 0 ] && target="max"
    row "e2e at $target dg/s (sent $(fmt "$(kv achieved_dgrams_per_s "$ours")")/s)" \
        "$(kv lines "$ours")/$(kv records "$ours") lines, drop $(kv rcvbuf_errors "$ours"), stall $(kv max_stall_ms "$ours") ms" \
        "$(kv stored "$theirs")/$(kv records "$theirs") flows, drop $(kv rcvbuf_errors "$theirs")" "" "" ""
done
row "e2e zero-loss rate, datagrams/s" "$(fmt "$ours_rate")" "nfcapd $(fmt "$nfcapd_rate")" "${e2e_vs_nfcapd}x" ">= 1.0x" "$(met "\"$e2e_vs_nfcapd\" == \"inf\" || $e2e_vs_nfcapd >= 1.0")"
row "  bare recvmmsg loop, datagrams/s" "$(fmt "$drain_rate")" "" "" "" ""
row "e2e zero-loss rate vs bare loop" "$(fmt "$ours_rate")" "bare loop $(fmt "$drain_rate")" "${e2e_vs_drain}x" ">= 0.9x" "$(met "$e2e_vs_drain >= 0.9")"
limit_text() { echo "$1$([ "$1" = sender ] && echo ": kept every record at full speed, a lower bound")"; }
row "  the same, v9 datagrams" "$(fmt "$v9_e2e_rate")" "bare loop $(fmt "$drain_rate")" "${e2e_v9_vs_drain}x" ">= 0.9x" "$(met "$e2e_v9_vs_drain >= 0.9")"
row "  the same, IPFIX datagrams" "$(fmt "$ipfix_e2e_rate")" "bare loop $(fmt "$drain_rate")" "${e2e_ipfix_vs_drain}x" ">= 0.9x" "$(met "$e2e_ipfix_vs_drain >= 0.9")"
row "  limit of the bare loop" "$(limit_text "$e2e_limit")" "" "" "" ""
row "  limit of the window" "$(limit_text "$e2e_window_limit")" "" "" "" ""
row "  limit of the collector alone" "$(limit_text "$e2e_collector_limit")" "" "" "" ""
row "e2e zero-loss rate, IPv6 sender" "$(fmt "$ipv6_rate") (window on ::1)" "IPv4 $(fmt "$ours_rate")" "${e2e_ipv6_vs_ipv4}x" ">= 0.95x" "$(met "$e2e_ipv6_vs_ipv4 >= 0.95")"
row "e2e zero-loss, accessibility bridge on" "$(fmt "$a11y_rate") (X server, accessibility bus)" "bridge off $(fmt "$plain_rate")" "${e2e_a11y_vs_plain}x" ">= 0.95x" "$(met "$e2e_a11y_vs_plain >= 0.95")"
row "  the same, collector without window" "$(fmt "$collector_rate")" "nfcapd $(fmt "$nfcapd_rate")" "$(calc '%.2f' "$collector_rate / ($nfcapd_rate + ($nfcapd_rate == 0))")x" "" ""
row "window stall up to that rate, ms" "$max_stall_ms" "" "" "<= 100" "$(met "$max_stall_ms <= 100")"
row "log $LOG_LINES lines: append" "$(kv append_s "$log_line") s ($(fmt "$(kv lines_per_s "$log_line")") lines/s)" "" "" "" ""
row "log $LOG_LINES lines: memory, B/line" "$bytes_per_line" "" "" "<= 64" "$(met "$bytes_per_line <= 64")"
row "  of which the link to the datagram, B/line" "$link_bytes_per_line" "the whole line $bytes_per_line" "" "<= 4" "$(met "$link_bytes_per_line <= 4")"
row "log $LOG_LINES lines: save" "$(kv save_s "$log_line") s (text $(kv pane_text_s "$log_line"), encode $(kv encode_s "$log_line"))" "plain write $(kv write_s "$log_line") s" "${save_vs_write}x" "<= 1.5x" "$(met "$save_vs_write <= 1.5")"
save_stall_label=$(calc '%.0fM' "$SAVE_STALL_LINES / 1e6")
row "save $save_stall_label lines while streaming: stall, ms" "$save_stall_ms (save $(kv save_s "$save_stall") s, $(fmt "$(kv streamed_during_save "$save_stall")") lines came meanwhile)" "" "" "<= 100" "$(met "$save_stall_ms <= 100")"
row "Datagram window following the log: stall, ms" "$datagram_follow_stall_ms ($(kv datagrams_followed "$follow") datagrams shown, slowest $(kv datagram_show_max_ms "$follow") ms)" "" "" "<= 50" "$(met "$datagram_follow_stall_ms <= 50")"
row "log $big_lines_label lines: append" "$(kv append_s "$big_line") s ($(fmt "$(kv lines_per_s "$big_line")") lines/s), stall $(kv append_max_stall_ms "$big_line") ms" "" "" "<= 100" "$(met "$(kv append_max_stall_ms "$big_line") <= 100")"
row "log $big_lines_label lines: resident, MB" "$rss_big_mb (spilled $(kv spilled_mb "$big_line") MB)" "" "" "<= 1024" "$(met "$rss_big_mb <= 1024")"
row "log $big_lines_label lines: jump+repaint, ms" "$scroll_ms (top $(kv scroll_top_ms "$big_line"), middle $(kv scroll_middle_ms "$big_line"), end $(kv scroll_end_ms "$big_line"))" "" "" "<= 50" "$(met "$scroll_ms <= 50")"
row "log $big_lines_label lines: save speed" "$(kv save_s "$big_line") s, same bytes $(kv same_bytes "$big_line")" "plain write $(kv write_s "$big_line") s" "${save_big_vs_write}x" ">= 0.5x" "$(met "$save_big_vs_write >= 0.5 && $(kv same_bytes "$big_line") == 1")"
row "capture --read, flow lines/s (1 core)" "$(fmt "$capture_read_lines_per_s")" "report $(fmt "$report_lines_per_s")" "${capture_read_vs_report}x" ">= 0.5x" "$(met "$capture_read_vs_report >= 0.5")"
row "capture --read vs tshark -T fields" "$(fmt "$capture_read_lines_per_s")" "tshark $(fmt "$tshark_records_per_s") records/s; report alone ${capture_report_vs_tshark}x" "${capture_read_vs_tshark}x" ">= 50x" "$(met "$capture_read_vs_tshark >= 50")"
row "capture save speed" "$(kv save_s "$capture_save") s for $(fmt "$(kv bytes "$capture_save")") B" "plain write $(kv write_s "$capture_save") s" "${capture_save_vs_write}x" ">= 0.5x" "$(met "$capture_save_vs_write >= 0.5")"
row "e2e zero-loss rate, keeping on vs off" "$(fmt "$ours_rate")" "keeping off $(fmt "$nokeep_rate")" "${e2e_keep_vs_nokeep}x" ">= 0.9x" "$(met "$e2e_keep_vs_nokeep >= 0.9")"
row "find in $big_lines_label: a miss, s (1 core)" "$(kv search_miss_s "$big_line") s ($(fmt "$(kv search_lines_per_s "$big_line")") lines/s; cpu $(kv search_miss_cpu_s "$big_line") s)" "grep -c $(kv search_miss_grep_s "$big_line") s" "$(kv search_miss_vs_grep "$big_line")x" "<= 10 s" "$(met "$(kv search_miss_s "$big_line") <= 10")"
row "find in $big_lines_label: count, s (1 core)" "$(kv search_count_s "$big_line") s, $(fmt "$(kv search_count "$big_line")") of $(kv search_common_needle "$big_line")" "grep -c $(kv search_count_grep_s "$big_line") s" "" "<= 15 s" "$(met "$(kv search_count_s "$big_line") <= 15")"
row "find in $big_lines_label: next match, ms" "$(kv search_next_ms "$big_line") ($(kv search_next_lines "$big_line") lines on)" "" "" "<= 50" "$(met "$(kv search_next_ms "$big_line") <= 50")"
row "find in $big_lines_label: stall, ms" "$(kv search_stall_ms "$big_line") (streaming while searching)" "" "" "<= 100" "$(met "$(kv search_stall_ms "$big_line") <= 100")"
row "--listen zero-loss rate, datagrams/s" "$(fmt "$(kv listen_headless_dgrams_per_s "$pipeline")")" "bare drain $(fmt "$drain_rate")" "$(kv listen_headless_vs_drain "$pipeline")x" ">= 0.9x" "$(met "$(kv listen_headless_vs_drain "$pipeline") >= 0.9")"
row "--listen --forward, CPU cost" "$(kv forward_cost_pct "$pipeline")% ($(kv forward_cpu_with_s "$pipeline") s)" "without $(kv forward_cpu_without_s "$pipeline") s" "" "<= 15%" "$(met "$(kv forward_cost_pct "$pipeline") <= 15")"
row "--replay --rate 0, datagrams/s" "$(fmt "$(kv replay_dgrams_per_s "$pipeline")")" "nfsim $(fmt "$(kv bare_sender_dgrams_per_s "$pipeline")")" "$(kv replay_vs_bare "$pipeline")x" ">= 0.8x" "$(met "$(kv replay_vs_bare "$pipeline") >= 0.8")"
echo
echo "report_lines_per_s=$report_lines_per_s report_vs_nfdump=$report_vs_nfdump counting_cost_pct=$counting_cost_pct counting_spread_pct=$counting_spread_pct v9_lines_per_s=$v9_lines_per_s v9_vs_v5=$v9_vs_v5 ipfix_lines_per_s=$ipfix_lines_per_s ipfix_vs_v5=$ipfix_vs_v5 v9_counting_cost_pct=$v9_counting_cost_pct v9_counting_spread_pct=$v9_counting_spread_pct ipfix_counting_cost_pct=$ipfix_counting_cost_pct ipfix_counting_spread_pct=$ipfix_counting_spread_pct v9_counted_vs_v5=$v9_counted_vs_v5 ipfix_counted_vs_v5=$ipfix_counted_vs_v5 e2e_zero_loss_dgrams_per_s=$ours_rate e2e_vs_nfcapd=$e2e_vs_nfcapd max_stall_ms=$max_stall_ms bytes_per_line=$bytes_per_line save_vs_write=$save_vs_write bare_drain_dgrams_per_s=$drain_rate e2e_vs_drain=$e2e_vs_drain e2e_v9_dgrams_per_s=$v9_e2e_rate e2e_v9_vs_drain=$e2e_v9_vs_drain e2e_ipfix_dgrams_per_s=$ipfix_e2e_rate e2e_ipfix_vs_drain=$e2e_ipfix_vs_drain e2e_limit=$e2e_limit e2e_window_limit=$e2e_window_limit e2e_collector_limit=$e2e_collector_limit e2e_a11y_dgrams_per_s=$a11y_rate e2e_plain_x11_dgrams_per_s=$plain_rate e2e_a11y_vs_plain=$e2e_a11y_vs_plain rss_100m_lines_mb=$rss_big_mb bytes_per_line_1m=$bytes_per_line scroll_ms=$scroll_ms save100m_vs_write=$save_big_vs_write capture_read_vs_report=$capture_read_vs_report capture_read_vs_tshark=$capture_read_vs_tshark capture_report_vs_tshark=$capture_report_vs_tshark capture_save_vs_write=$capture_save_vs_write e2e_keep_vs_nokeep=$e2e_keep_vs_nokeep search_miss_100m_s=$(kv search_miss_s "$big_line") search_miss_vs_grep=$(kv search_miss_vs_grep "$big_line") search_next_ms=$(kv search_next_ms "$big_line") search_count_100m_s=$(kv search_count_s "$big_line") search_stall_ms=$(kv search_stall_ms "$big_line") templates_closed_cost_pct=$templates_closed_cost_pct templates_open_cost_pct=$templates_open_cost_pct findings_cost_pct_v5=$findings_cost_pct_v5 findings_cost_pct_v9=$findings_cost_pct_v9 findings_cost_pct_ipfix=$findings_cost_pct_ipfix save_stall_ms=$save_stall_ms datagram_follow_stall_ms=$datagram_follow_stall_ms link_bytes_per_line=$link_bytes_per_line e2e_ipv6_dgrams_per_s=$ipv6_rate e2e_ipv6_vs_ipv4=$e2e_ipv6_vs_ipv4 $pipeline options_cost_pct=$options_cost_pct json_lines_per_s=$json_lines_per_s json_vs_report=$json_vs_report sflow_lines_per_s=$sflow_lines_per_s sflow_vs_v5=$sflow_vs_v5 rates_cost_pct=$rates_cost_pct link_cost_pct=$link_cost_pct chart_redraw_ms=$chart_redraw_ms datagram_open_ms=$datagram_open_ms"
