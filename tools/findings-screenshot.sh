#!/usr/bin/env bash
# Takes docs/findings.png: the real program under Xvfb, listening, with its
# Exporters window open while three simulated exporters send with faults
# made on purpose (nfsim --fault), so that the Findings table below the
# streams names them. Needs xvfb, xdotool and imagemagick, and a build in
# build/ (program and nfsim). The result is kept in the repository.
#
# Without a window manager the windows have no frames; the program's window
# sits centred on the screen, so its controls are clicked at fixed offsets.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
PORT=${PORT:-39878}
out=$PWD/docs/findings.png
work=$(mktemp -d /tmp/trevanix-findings-shot.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The program keeps its settings beside itself; a copy keeps the build's clean.
cp "$BUILD/trevanix" "$BUILD/nfsim" "$work/"

cat >"$work/drive.sh" <<SCRIPT
set -euo pipefail
cd "$work"
./trevanix >program.log 2>&1 &
program=\$!
main=\$(xdotool search --sync --name "Dornvale Trevanix" | head -1)
sleep 3
xdotool mousemove --window \$main 137 80 click --repeat 3 1   # port box
xdotool key --window \$main ctrl+a
xdotool type --window \$main "$PORT"
xdotool mousemove --window \$main 247 42 click 1              # Start Netflow Connector
sleep 2
xdotool mousemove --window \$main 56 8 click 1                # View
sleep 2
xdotool mousemove --window \$main 80 50 click 1               # Exporters...
table=\$(xdotool search --sync --name "^Exporters\\\$" | head -1)
xdotool windowsize \$table 1560 470
xdotool windowmove \$table 20 20
./nfsim --port $PORT --rate 50 --count 400 --protocol v9 --fault v9-count-flowsets \\
    --fault field-length -q &
senders=\$!
./nfsim --port $PORT --rate 40 --count 320 --records 20 --protocol ipfix --engine-id 1 \\
    --fault sequence-unit --fault record-overrun -q &
senders="\$senders \$!"
./nfsim --port $PORT --rate 30 --count 240 --records 12 --seed 9 --engine-id 2 \\
    --fault end-before-start -q &
senders="\$senders \$!"
sleep 6
import -window \$table "$out"
wait \$senders
kill \$program
SCRIPT
xvfb-run -a -s "-screen 0 1600x900x24" bash "$work/drive.sh"
echo "wrote $out"
