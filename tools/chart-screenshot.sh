#!/usr/bin/env bash
# Takes docs/chart.png: the real program under Xvfb, listening, with its
# Exporters window open while nfsim sends 1,000 datagrams a second with a gap
# every 100 datagrams and a restart, the stream selected and the last minute
# shown. Needs xvfb, xdotool and imagemagick, and a build in build/ (program
# and nfsim). The result is kept in the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
PORT=${PORT:-39878}
. tools/screenshot-work.sh
shot_work chart.png '' nfsim

cat >"$work/drive.sh" <<SCRIPT
set -euo pipefail
cd "$work"
. "$PWD/tools/screenshot-listen.sh"
listen_and_open_view $PORT
xdotool mousemove --window \$main 120 72 click 1              # Exporters... (after the two decode items)
place_window Exporters 1560 860
sleep 0.5
./nfsim --port $PORT --rate 1000 --count 25000 --skip 100 --restart 15000 -q &
sender=\$!
sleep 2
xdotool mousemove --window \$window 60 ${ROW_Y:-42} click 1      # the stream's row
xdotool mousemove --window \$window ${RANGE_X:-150} ${RANGE_Y:-461} click 1 # Time shown
sleep 0.3
xdotool key Up Return                                         # Last minute
wait \$sender
sleep 1.5
import -window \$window "$out"
kill \$program
SCRIPT
xvfb-run -a -s "-screen 0 1600x900x24" bash "$work/drive.sh"
echo "wrote $out"
