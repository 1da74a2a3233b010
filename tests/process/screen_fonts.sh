#!/usr/bin/env bash
# Fonts and colours of native widgets on a real screen: changing fields of a
# shown face's font object (from a button's actor) redraws its text in the new
# size and colour; underline and strike are drawn together; the colour of a
# text, field, area, text-list, group-box, check, radio, slider and
# drop-down face is its background, and a group box takes a new one; a drop-list shows its item in its font's colour,
# before and after that colour changes.
# torture: once (it judges what a display shows; the Kel code it runs is
# tortured by the Kel tests and the screen tests left in the torture pass)
kel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/screen_faces.sh"
screen_test_start 800x600 || exit 0

cat > fonts.kel <<KEL
Kel []
$SCREEN_KEL_PRELUDE
win: layout [
    title "Fonts" backdrop 255.255.255
    big: text "Big" 120x50 font [size: 10]
    lines: text "Lines" 120x30 font [size: 14 style: [underline strike]]
    button "Grow" [big/font/size: 24 big/font/color: 255.0.0 choice/font/color: 0.0.255 box/color: 0.0.255]
    return
    text "bg" 60x40 0.200.0 field "bg" 60x40 0.200.0 area "bg" 60x40 0.200.0
    text-list 60x40 0.200.0 data ["x"] box: group-box "g" 60x40 0.200.0 []
    check "c" 60x40 0.200.0 radio "r" 60x40 0.200.0 slider 60x40 0.200.0 drop-down 60x40 0.200.0 data ["x"]
    return
    choice: drop-list 120x30 data ["Choice"] select 1 font-size 14 font-color 255.0.0
    framed: field 60x30 bare: field 60x30 no-border bare-area: area 60x30 no-border
    bare-list: text-list 60x30 data [] no-border
]
view/no-wait/options win [offset: 0x0]
settle
write %lines.txt form reduce [to pair! lines/offset to pair! size-text lines]
write %choice.txt form reduce [to pair! choice/offset to pair! choice/size]
write/lines %edges.txt collect [
    foreach face reduce [framed bare bare-area bare-list] [keep form reduce [to integer! face/offset/x to integer! face/offset/y to integer! face/size/x]]
]
signal 'shown
await 'clicked
settle
signal 'changed
await 'looked
KEL

# Rows of the face's rectangle (x y width height) holding a pixel of the colour.
rows_with() {
    convert "$1" -crop "$4x$5+$2+$3" +repage -fill white +opaque "#$6" -fill black -opaque "#$6" \
        -scale "1x$5!" -depth 8 txt:- | grep -v "^#" | grep -vc "#FFFFFF"
}
# What a shot shows wrong, or nothing: each face of the second row in its
# colour (the window is painted), and at the further x given; before the
# click, the group box too and no red text.
colours_fault() {
    local x
    for x in 15 85 155 225 410 480 555 575 $2; do
        [ "$(screen_pixel "$1" $x 95)" = "00c800" ] || { echo "the face at $x does not show its colour: $(screen_pixel "$1" $x 95)"; return; }
    done
}
# Rows of the drop-list's rectangle holding a pixel of the colour.
choice_rows() {
    local x y w h
    IFS=' x' read -r x y w h < choice.txt
    rows_with "$1" "$x" "$y" "$w" "$h" "$2"
}
# Pixels unlike the white backdrop in the top two rows of a face (x y width).
edge_ink() {
    convert "$1" -crop "$4x2+$2+$3" +repage -depth 8 txt:- | grep -v "^#" | grep -vci "#FFFFFF"
}
# The framed field shows its frame along its top; the others none.
edges_fault() {
    local x y w first=1
    while read -r x y w; do
        if [ "$first" = 1 ]; then
            [ "$(edge_ink "$1" "$x" "$y" "$w")" -ge 20 ] || { echo "the framed field shows no frame"; return; }
            first=0
        else
            [ "$(edge_ink "$1" "$x" "$y" "$w")" = 0 ] || { echo "the face at $x,$y with no-border shows a frame"; return; }
        fi
    done < edges.txt
}
before_fault() {
    edges_fault "$1"
    colours_fault "$1" 305
    [ "$(rows_with "$1" 10 10 120 50 ff0000)" = 0 ] || { echo "the text is red before the click"; return; }
    [ "$(choice_rows "$1" ff0000)" -ge 5 ] || echo "the drop-list's item is not in its font's colour"
}
# After the click: the text in its new size and colour, and the rows of the
# text "Lines" that are dark across the whole text, the underline and the
# strike-through line.
after_fault() {
    local x y w h full
    colours_fault "$1"
    [ "$(screen_pixel "$1" 305 95)" = 0000ff ] || { echo "the group box did not take its new colour"; return; }
    [ "$(rows_with "$1" 10 10 120 50 ff0000)" -ge 20 ] || { echo "the font's new size and colour did not reach the screen"; return; }
    IFS=' x' read -r x y w h < lines.txt
    full=$(convert "$1" -crop "${w}x$h+$x+$y" +repage -colorspace gray -threshold 50% -negate \
        -scale "1x$h!" -depth 8 txt:- | awk -F'[(,)]' 'NR > 1 && $3 > 230 { n++ } END { print n + 0 }')
    [ "$full" -ge 2 ] || { echo "underline and strike are not both drawn ($full full rows)"; return; }
    [ "$(choice_rows "$1" 0000ff)" -ge 5 ] && [ "$(choice_rows "$1" ff0000)" = 0 ] ||
        echo "the drop-list's item did not take its font's new colour"
}

screen_kel_start "$kel" fonts.kel
screen_await shown || fail "the window did not come up"
id=$(screen_wait_window "Fonts") || fail "no window"
fault=$(screen_shot_judged "$id" before.png before_fault) || fail "$fault"
xdotool mousemove --window "$id" 300 20 click 1
screen_signal clicked
screen_await changed || fail "the script did not go on after the click"
fault=$(screen_shot_judged "$id" after.png after_fault) || fail "$fault"
screen_signal looked
screen_kel_end || fail "the script failed"
echo "ok"
