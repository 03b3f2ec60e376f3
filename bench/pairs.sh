# With/without comparisons a user can trust (sourced by bench/run.sh): the two
# runs alternate, which goes first changing from pair to pair, both pinned to
# the same core, and the cost is the median over the pairs with its spread,
# so that another process's burst lands on one pair, not on one side.
#
#   paired_cost_pct PAIRS WITHOUT WITH
#
# WITHOUT and WITH name shell functions (or commands) that each print one rate,
# higher being better. Prints "cost_pct spread_pct without_rate with_rate":
# the median of the pairs' costs (1 - with / without) * 100, the spread of
# those costs (highest minus lowest), and the median rate of each side.

# Core the pairs run on: the last one, away from what the system starts on core 0.
PAIR_CORE=${BENCH_PAIR_CORE:-$(($(nproc) - 1))}

# Runs a function or command pinned to PAIR_CORE (the subshell and its children).
pinned() {
    (
        if command -v taskset >/dev/null; then taskset -cp "$PAIR_CORE" "$BASHPID" >/dev/null; fi
        "$@"
    )
}

median_of() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

paired_cost_pct() {
    local pairs=$1 without=$2 with=$3 i a b costs="" as="" bs=""
    [ "$pairs" -ge 5 ] || pairs=5
    for ((i = 0; i < pairs; i++)); do
        if ((i % 2 == 0)); then
            a=$(pinned "$without") && b=$(pinned "$with") || return 1
        else
            b=$(pinned "$with") && a=$(pinned "$without") || return 1
        fi
        [ -n "$a" ] && [ -n "$b" ] || return 1
        as+="$a"$'\n'
        bs+="$b"$'\n'
        costs+=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", (1 - b / a) * 100 }')$'\n'
    done
    local cost spread
    cost=$(printf '%s' "$costs" | median_of)
    spread=$(printf '%s' "$costs" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print hi - lo }')
    printf '%.1f %.1f %.0f %.0f\n' "$cost" "$spread" "$(printf '%s' "$as" | median_of)" \
        "$(printf '%s' "$bs" | median_of)"
}
