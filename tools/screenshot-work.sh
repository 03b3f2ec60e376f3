# Sourced at the top of each screenshot script, from the repository's root:
# a scratch folder `work` holding a copy of the program, removed on exit, and
# `out`, where the picture goes.
BUILD=${BUILD:-build}

# $1: the picture's name under docs/; $2: the settings file's text, printf's
# escapes allowed (empty for none); the rest: more programs of the build to copy.
shot_work() {
    out=$PWD/docs/$1
    work=$(mktemp -d /tmp/trevanix-shot.XXXXXX)
    trap 'rm -rf "$work"' EXIT
    # The program keeps its settings beside itself; a copy keeps the build's clean.
    local program
    for program in trevanix "${@:3}"; do
        cp "$BUILD/$program" "$work/"
    done
    if [ -n "$2" ]; then
        printf "$2" >"$work/halvoren.ini"
    fi
}
