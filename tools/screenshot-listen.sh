# Sourced by the screenshot scripts' drivers, in a folder holding a copy of
# the program, under Xvfb: starts the program, lets it listen on port $1 and
# opens its View menu. Sets `program` (its process) and `main` (its window).
# Without a window manager the windows have no frames; the program's window
# sits centred on the screen, so its controls are clicked at fixed offsets.
listen_and_open_view() {
    ./trevanix >program.log 2>&1 &
    program=$!
    main=$(xdotool search --sync --name "Dornvale Trevanix" | head -1)
    sleep 1
    xdotool mousemove --window "$main" 137 80 click --repeat 3 1 # port box
    xdotool key --window "$main" ctrl+a
    xdotool type --window "$main" "$1"
    xdotool mousemove --window "$main" 247 42 click 1 # Start Netflow Connector
    sleep 0.5
    xdotool mousemove --window "$main" 93 8 click 1 # View (after File and Edit)
    sleep 0.5
}

# Waits for the window titled $1 to open, sets `window` to it, sizes it $2 by
# $3 and moves it to the screen's top left ($4 from the top; 20 unless given).
place_window() {
    window=$(xdotool search --sync --name "^$1\$" | head -1)
    xdotool windowsize "$window" "$2" "$3"
    xdotool windowmove "$window" 20 "${4:-20}"
}
