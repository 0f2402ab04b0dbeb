# Checks of a program that carousel-frames --program made, sourced by the tests that make one.
# Each function prints one line saying what failed and returns non-zero when its check fails.

# make_test_photos FOLDER: 24 photos of a yellow ball moving across a blue background (ImageMagick).
make_test_photos() {
    local folder=$1 i
    rm -rf "$folder" && mkdir -p "$folder"
    for i in $(seq 1 24); do
        convert -size 640x480 xc:'rgb(70,90,120)' -fill 'rgb(240,220,30)' \
            -draw "circle $((200 + 10 * i)),240 $((260 + 10 * i)),240" "$folder/photo-$i.jpg"
    done
}

# carries_pictures MADE PICTURES_DIR: MADE holds the 24 pictures in PICTURES_DIR, and not the
# built-in ones (app/frames). A program file (Linux, .exe) holds a picture when a run of 40
# bytes from within it, none of them zero, is found in the file, and holds the built-in ones
# when it holds their picture 2. A web folder holds them as its files Image1.jpg ...
# Image24.jpg, which the page plays, and none of its pictures may be a built-in one.
carries_pictures() {
    local made=$1 pictures=$2 hex i offset slice picture missing=0 builtin
    builtin=$(dirname "${BASH_SOURCE[0]}")/../../app/frames
    if [ -d "$made" ]; then
        for i in $(seq 1 24); do
            cmp -s "$made/Image$i.jpg" "$pictures/Image$i.jpg" ||
                { echo "FAIL: $made/Image$i.jpg is not picture $i of $pictures"; missing=1; }
        done
        for picture in "$made"/*.jpg; do
            for i in $(seq 1 24); do
                cmp -s "$picture" "$builtin/Image$i.jpg" &&
                    { echo "FAIL: $picture is a built-in picture"; missing=1; }
            done
        done
        [ "$missing" -eq 0 ]
        return
    fi
    hex=$(mktemp)
    od -An -v -tx1 "$made" | tr -d ' \n' >"$hex"
    holds() {  # holds PICTURE
        for offset in 2000 4000 6000 8000 10000 12000; do
            slice=$(od -An -v -tx1 -j "$offset" -N 40 "$1")
            grep -qw 00 <<<"$slice" && continue
            grep -qF "$(tr -d ' \n' <<<"$slice")" "$hex" && return 0
        done
        return 1
    }
    for i in $(seq 1 24); do
        holds "$pictures/Image$i.jpg" || { echo "FAIL: $made lacks picture $i of $pictures"; missing=1; }
    done
    holds "$builtin/Image2.jpg" && { echo "FAIL: $made carries the built-in pictures"; missing=1; }
    rm -f "$hex"
    [ "$missing" -eq 0 ]
}

# The screen's 1024 x 768 pixels at the top-left corner, as raw RGB, hashed.
screen_hash() {
    import -display "$DISPLAY" -window root -crop 1024x768+0+0 +repage -depth 8 ppm:- |
        tail -c $((1024 * 768 * 3)) | md5sum | cut -d' ' -f1
}

# shows_pictures PICTURES_DIR COMMAND...: runs COMMAND (a Linux program that carousel-frames
# made) on the X display $DISPLAY (no window manager), stops it with "/", steps it forward 24
# times with "*", and checks that each step paints the next picture, pixel for pixel its
# decoded JPEG from PICTURES_DIR, so that all 24 are painted; then Escape ends it with status 0.
# Keys are typed once the pictures run (the screen changed), as the window tests do. On a busy
# machine a key may be painted late: the stop counts once the screen stays the same for a
# second, and each step once the screen changes.
shows_pictures() {
    local pictures=$1
    shift
    local -A picture_of_hash
    local i hash before shown next tries status=0 pid failed=
    for i in $(seq 1 24); do
        hash=$(djpeg -pnm "$pictures/Image$i.jpg" | tail -c $((1024 * 768 * 3)) | md5sum | cut -d' ' -f1)
        picture_of_hash[$hash]=$i
    done
    "$@" &
    pid=$!
    local window
    window=$(timeout 20 xdotool search --sync --onlyvisible --name 'ESC to Quit' | head -n 1)
    if [ -z "$window" ]; then
        echo "FAIL: $* showed no window within 20 s"
        kill -9 "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        return 1
    fi
    # The keys go where the focus is: to the window once it has the focus (without a window
    # manager the program takes it itself, soon after the window shows).
    xdotool windowfocus --sync "$window"
    # The playback loop runs once the pictures have loaded: one picture, then another.
    before=$(screen_hash)
    for tries in $(seq 50); do
        sleep 0.2
        hash=$(screen_hash)
        [ "$hash" = "$before" ] || break
    done
    xdotool key slash
    hash=$(screen_hash)
    for tries in $(seq 10); do
        sleep 1
        before=$hash
        hash=$(screen_hash)
        [ "$hash" != "$before" ] || break
    done
    shown=${picture_of_hash[$hash]:-}
    if [ "$hash" != "$before" ]; then
        failed="FAIL: $*: the pictures still change 10 s after \"/\""
    elif [ -z "$shown" ]; then
        failed="FAIL: $* shows none of the 24 pictures of $pictures when stopped"
    else
        for i in $(seq 1 24); do
            before=$hash
            xdotool key asterisk
            for tries in $(seq 50); do
                sleep 0.2
                hash=$(screen_hash)
                [ "$hash" = "$before" ] || break
            done
            next=$((shown % 24 + 1))
            shown=${picture_of_hash[$hash]:-none}
            if [ "$shown" != "$next" ]; then
                failed="FAIL: $*: a step forward from picture $((next == 1 ? 24 : next - 1)) shows picture $shown, not $next"
                break
            fi
        done
    fi
    xdotool key Escape
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" || status=$?
    [ -z "$failed" ] || { echo "$failed"; return 1; }
    [ "$status" -eq 0 ] || { echo "FAIL: $* ended with status $status after Escape"; return 1; }
}
