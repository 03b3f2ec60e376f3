#!/usr/bin/env bash
# Takes docs/options.png: the real program under Xvfb, decoding v9 and IPFIX
# (its settings file says so), listening, with its Templates window open while
# a small IPFIX exporter written below announces its interfaces and samplers
# in options records and sends flows that name them: the "Options" tab on top,
# and below it the "Templates" tab with the flows' template selected, whose
# records show each interface index with its name. Needs xvfb, xdotool and
# imagemagick, python3, and a build in build/. The result is kept in the
# repository. tools/screenshot-listen.sh starts the program and opens its
# View menu.
set -euo pipefail
cd "$(dirname "$0")/.."
PORT=${PORT:-39879}
. tools/screenshot-work.sh
shot_work options.png '[view]\nv9ipfix=1\n'

cat >"$work/exporter.py" <<'PY'
# An IPFIX (RFC 7011) exporter in a few lines: one observation domain that
# announces its interfaces and samplers in options records and sends flows
# naming them, a datagram every half second for the given seconds.
import socket, struct, sys, time, random

port, seconds = int(sys.argv[1]), float(sys.argv[2])
VAR = 65535  # a variable-length field (RFC 7011 §7)

def fields(elements):
    return b"".join(struct.pack("!HH", e, n) for e, n in elements)

def template(tid, elements):
    return struct.pack("!HH", tid, len(elements)) + fields(elements)

def options_template(tid, scopes, elements):
    return struct.pack("!HHH", tid, len(scopes) + len(elements), len(scopes)) + fields(scopes + elements)

def text(s):
    b = s.encode()
    return struct.pack("!B", len(b)) + b

def set_(sid, body):
    return struct.pack("!HH", sid, 4 + len(body)) + body

# Interfaces: ingressInterface (10) scopes interfaceName (82), interfaceDescription (83).
interfaces = [(7, "Gi0/0/1", "uplink to core"), (8, "Gi0/0/2", "downlink to access-sw1"),
              (9, "Gi0/0/3", "downlink to access-sw2"), (12, "Te0/1/0", "peering to transit-a")]
# Samplers: selectorId (302) scopes selectorAlgorithm (304), samplingPacketInterval (305),
# samplingPacketSpace (306), samplingSize (309), samplingPopulation (310), selectorName (335).
samplers = [(1, 3, 0, 0, 1, 100, "edge sampler"), (2, 1, 1, 999, 0, 0, "core sampler")]
FLOW = [(8, 4), (12, 4), (7, 2), (11, 2), (4, 1), (10, 4), (14, 4), (302, 4),
        (1, 8), (2, 8), (152, 8), (153, 8)]
templates = (set_(3, options_template(300, [(10, 4)], [(82, VAR), (83, VAR)]) +
                  options_template(301, [(302, 4)], [(304, 2), (305, 4), (306, 4), (309, 4),
                                                     (310, 4), (335, VAR)])) +
             set_(2, template(256, FLOW)))
options = (set_(300, b"".join(struct.pack("!I", i) + text(n) + text(d) for i, n, d in interfaces)) +
           set_(301, b"".join(struct.pack("!IHIIII", *s[:6]) + text(s[6]) for s in samplers)))

rng = random.Random(7)
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sequence, n, end = 0, 0, time.time() + seconds
while time.time() < end:
    now_ms = int(time.time() * 1000)
    body, records = b"", 0
    if n % 10 == 0:  # templates and options records every fifth second
        body += templates + options
        records += len(interfaces) + len(samplers)
    flows = b""
    for _ in range(6):
        into, out = rng.choice([(7, 8), (7, 9), (8, 7), (9, 7), (12, 7), (7, 12)])
        packets = rng.randint(1, 400)
        flows += struct.pack("!4s4sHHBIII", socket.inet_aton(f"10.1.{into}.{rng.randint(2, 250)}"),
                             socket.inet_aton(f"198.51.100.{rng.randint(1, 254)}"),
                             rng.randint(1024, 65535), rng.choice([53, 80, 443, 123]),
                             rng.choice([6, 17]), into, out, rng.choice([1, 2]))
        flows += struct.pack("!QQQQ", packets * rng.randint(60, 1400), packets,
                             now_ms - rng.randint(500, 20000), now_ms - rng.randint(0, 400))
        records += 1
    body += set_(256, flows)
    header = struct.pack("!HHIII", 10, 16 + len(body), now_ms // 1000, sequence, 1)
    sock.sendto(header + body, ("127.0.0.1", port))
    sequence += records
    n += 1
    time.sleep(0.5)
PY

cat >"$work/drive.sh" <<SCRIPT
set -euo pipefail
cd "$work"
. "$PWD/tools/screenshot-listen.sh"
listen_and_open_view $PORT
xdotool mousemove --window \$main 120 94 click 1              # Templates... (after Exporters...)
place_window Templates 1200 440
python3 exporter.py $PORT 30 &
exporter=\$!
sleep 3
# The flows' template (after the two options templates), its latest records.
xdotool mousemove --window \$window 700 200 click 1        # the tree, below its rows
xdotool key --delay 400 Home Right Down Down Down
sleep 4
import -window \$window records.png
xdotool windowsize \$window 1200 230                        # the tables need less room
xdotool mousemove --window \$window ${TAB_X:-100} ${TAB_Y:-20} click 1 # the Options tab
sleep 2
import -window \$window options.png
kill \$exporter \$program
SCRIPT
xvfb-run -a -s "-screen 0 1600x900x24" bash "$work/drive.sh"
# The Options tab above, the flows' records naming the interfaces below.
convert "$work/options.png" "$work/records.png" -append "$out"
echo "wrote $out"
