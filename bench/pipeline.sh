#!/usr/bin/env bash
# The pipeline rows of `make bench`, as name=value pairs on standard output:
#   listen_headless_dgrams_per_s  the highest nfsim rate of RATES (and of two
#                                 rungs below the first loss) at which
#                                 `trevanix --listen` counted every datagram,
#   listen_headless_vs_drain      that against DRAIN_RATE, the bare drain loop's;
#   forward_cost_pct              --listen's CPU seconds for COUNT datagrams at
#                                 FORWARD_RATE with one --forward target against none;
#   replay_dgrams_per_s           --replay --rate 0 of a capture of COUNT
#                                 30-record datagrams, and replay_vs_bare against
#                                 nfsim sending as many at rate 0 (the bare sender).
# The targets are a socket that takes datagrams and never reads them.
# Usage: bench/pipeline.sh BUILD WORK PORT RATES DRAIN_RATE [COUNT] [FORWARD_RATE]
set -euo pipefail
build=$1 work=$2 port=$3 rates=$4 drain=$5 count=${6:-100000} forward_rate=${7:-50000}
trevanix=$build/trevanix nfsim=$build/nfsim
sink_port=$((port + 1))

python3 -c "import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('127.0.0.1', $sink_port))
time.sleep(3600)" &
sink=$!
trap 'kill $sink 2>/dev/null || true' EXIT

now_ns() { date +%s%N; }

# Runs --listen until COUNT datagrams came (or a bound on the time), while nfsim
# sends them at RATE; prints "datagrams_counted cpu_seconds".
listen_run() { # rate count extra-options...
    local rate=$1 n=$2
    shift 2
    local bound=$((n / (rate > 0 ? rate : 1000000) + 10))
    rm -f "$work/pl.err" "$work/pl.csv"
    (
        TIMEFORMAT='%U %S'
        { time "$trevanix" --listen "127.0.0.1:$port" --datagrams "$n" --duration "$bound" \
            --progress --output /dev/null --exporters "$work/pl.csv" "$@" 2>"$work/pl.err"; } \
            2>"$work/pl.time"
    ) &
    local pid=$!
    for _ in $(seq 200); do
        grep -q "^Listening on" "$work/pl.err" 2>/dev/null && break
        sleep 0.05
    done
    "$nfsim" -p "$port" -n "$n" -r "$rate" -q
    wait "$pid" || true
    local counted
    counted=$(awk -F, 'NR > 1 { n += $4 } END { print n + 0 }' "$work/pl.csv" 2>/dev/null || echo 0)
    echo "$counted $(awk '{ print $1 + $2 }' "$work/pl.time")"
}

# Zero-loss ladder, then two rungs halving the gap between the fastest rate
# that lost nothing and the first loss, as window_bench's ladders do.
kept_all() { # rate -> status 0 when --listen counted every datagram
    local n=$(($1 * 2)) counted
    read -r counted _ < <(listen_run "$1" "$n")
    [ "$counted" -eq "$n" ]
}
best=0 first_loss=0
for rate in ${rates//,/ }; do
    [ "$rate" -eq 0 ] && continue
    if kept_all "$rate"; then
        [ "$first_loss" -eq 0 ] && best=$rate
    elif [ "$first_loss" -eq 0 ]; then
        first_loss=$rate
    fi
done
for _ in 1 2; do
    [ "$best" -gt 0 ] && [ "$first_loss" -gt "$best" ] || break
    middle=$(((best + first_loss) / 2000 * 1000))
    [ "$middle" -gt "$best" ] || break
    if kept_all "$middle"; then best=$middle; else first_loss=$middle; fi
done
vs_drain=$(awk "BEGIN { printf \"%.2f\", $best / ($drain + ($drain == 0)) }")

# Forwarding's cost on the listener's CPU: the median of five runs each. The
# runs go in turns, without and with, so that a change in the machine's load
# meets both alike; a run's CPU time swings by a third with how the kernel
# happens to wake the listener, so the least of a few is luck, not a figure.
median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
cpu_without="" cpu_with=""
for _ in 1 2 3 4 5; do
    read -r _ cpu < <(listen_run "$forward_rate" "$count")
    cpu_without="$cpu_without $cpu"
    read -r _ cpu < <(listen_run "$forward_rate" "$count" --forward "127.0.0.1:$sink_port")
    cpu_with="$cpu_with $cpu"
done
without=$(echo $cpu_without | median)
with=$(echo $cpu_with | median)
forward_cost=$(awk "BEGIN { printf \"%.1f\", 100 * ($with - $without) / ($without + ($without == 0)) }")

# Replay against the bare sender, both to the sink: three runs each in turns,
# the quickest of each, as either takes a fraction of a second that another
# program's burst on the machine may double.
"$build/capture_bench" make --out "$work/pl.pcap" --datagrams "$count" >/dev/null
seconds_of() { # command... -> its wall time in seconds
    local start
    start=$(now_ns)
    "$@"
    awk "BEGIN { print ($(now_ns) - $start) / 1e9 }"
}
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
replay_s="" bare_s=""
for _ in 1 2 3; do
    replay_s=$(least "$replay_s" \
        "$(seconds_of "$trevanix" --replay "$work/pl.pcap" --to "127.0.0.1:$sink_port" --rate 0)")
    bare_s=$(least "$bare_s" "$(seconds_of "$nfsim" -p "$sink_port" -n "$count" -r 0 -q)")
done
rm -f "$work/pl.pcap" "$work/pl.csv"
replay_rate=$(awk "BEGIN { printf \"%.0f\", $count / $replay_s }")
bare_rate=$(awk "BEGIN { printf \"%.0f\", $count / $bare_s }")
replay_vs_bare=$(awk "BEGIN { printf \"%.2f\", $replay_rate / $bare_rate }")

echo "listen_headless_dgrams_per_s=$best listen_headless_vs_drain=$vs_drain" \
    "forward_cpu_without_s=$without forward_cpu_with_s=$with forward_cost_pct=$forward_cost" \
    "replay_dgrams_per_s=$replay_rate bare_sender_dgrams_per_s=$bare_rate replay_vs_bare=$replay_vs_bare"
