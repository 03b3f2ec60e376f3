#!/usr/bin/env bash
# Takes docs/exporters.png: the real program under Xvfb, listening, with its
# Exporters window open while three simulated exporters send, one of them
# with a gap every 150 datagrams and a restart, one with reordered and
# duplicated datagrams. Needs xvfb, xdotool and imagemagick, and a build in
# build/ (program and nfsim). The result is kept in the repository.
# tools/screenshot-listen.sh starts the program and opens its View menu.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
PORT=${PORT:-39877}
out=$PWD/docs/exporters.png
work=$(mktemp -d /tmp/trevanix-shot.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The program keeps its settings beside itself; a copy keeps the build's clean.
cp "$BUILD/trevanix" "$BUILD/nfsim" "$work/"

cat >"$work/drive.sh" <<SCRIPT
set -euo pipefail
cd "$work"
. "$PWD/tools/screenshot-listen.sh"
listen_and_open_view $PORT
xdotool mousemove --window \$main 120 50 click 1              # Exporters...
table=\$(xdotool search --sync --name "^Exporters\\\$" | head -1)
xdotool windowsize \$table 1560 420
xdotool windowmove \$table 20 20
./nfsim --port $PORT --rate 300 --count 2400 --skip 150 --restart 1000 -q &
senders=\$!
./nfsim --port $PORT --rate 150 --count 1200 --records 20 --reorder 40 --duplicate 90 \\
    --engine-id 1 -q &
senders="\$senders \$!"
./nfsim --port $PORT --rate 100 --count 800 --records 12 --seed 9 -q &
senders="\$senders \$!"
sleep 6
import -window \$table "$out"
wait \$senders
kill \$program
SCRIPT
xvfb-run -a -s "-screen 0 1600x900x24" bash "$work/drive.sh"
echo "wrote $out"
