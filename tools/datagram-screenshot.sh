#!/usr/bin/env bash
# Takes docs/datagram.png: the real program under Xvfb, decoding v9 and IPFIX
# (its settings file says so), listening while nfsim exports IPFIX, with its
# Datagram window open on the first datagram (its template set and its first
# flows): a field of a data record selected in the decode tree, its bytes
# selected in the dump. Needs xvfb, xdotool and imagemagick, and a build in
# build/ (program and nfsim). The result is kept in the repository.
# tools/screenshot-listen.sh starts the program and opens its View menu.
set -euo pipefail
cd "$(dirname "$0")/.."
PORT=${PORT:-39880}
. tools/screenshot-work.sh
shot_work datagram.png '[view]\nv9ipfix=1\n' nfsim

cat >"$work/drive.sh" <<SCRIPT
set -euo pipefail
cd "$work"
. "$PWD/tools/screenshot-listen.sh"
listen_and_open_view $PORT
xdotool key Escape
./nfsim --port $PORT --protocol ipfix --records 4 --rate 4 --count 8 -q
sleep 1
xdotool mousemove --window \$main ${LINE_X:-200} ${LINE_Y:-130} click 1 # a flow of the first datagram
xdotool mousemove --window \$main 93 8 click 1                # View
sleep 0.5
xdotool mousemove --window \$main 120 138 click 1             # Datagram... (the last item)
place_window Datagram 1180 600
sleep 1
xdotool mousemove --window \$window ${TREE_X:-150} ${TREE_Y:-120} click 1 # the decode tree
# Record 1 of the data set (below the header's five fields and the template
# set's three rows), expanded, and its source port.
xdotool key --delay 200 ${KEYS:-Home Down Down Down Down Down Down Down Down Down Down Down Down Down Right Down Down Down}
sleep 1
import -window \$window "$out"
kill \$program
SCRIPT
xvfb-run -a -s "-screen 0 1600x900x24" bash "$work/drive.sh"
echo "wrote $out"
