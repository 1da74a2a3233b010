#!/usr/bin/env bash
# The graphical console's input as a person uses it: commands over several
# lines (a function, a layout, nested blocks and parens, a multi-line
# string) typed a line at a time and pasted at once, a stray "]" reported at
# once; a hidden prompt whose text shows as stars through Tab, Ctrl+L and
# the history keys and never enters the history or the saved configuration;
# tab-separated columns lined up.
# torture: once (it judges what a display shows; the Kel code it runs is
# tortured by the Kel tests and the screen tests left in the torture pass)
kel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/screen.sh"
. "$here/../support/screen_input.sh"
. "$here/../support/screen_console.sh"
console_test_start
screen_clipboard > /dev/null
[ $? = 2 ] && test_skip "neither xclip nor xsel is installed"
console_open

# Types the lines, each ended by Return.
type_lines() {
    local line
    for line in "$@"; do
        xdotool type --delay 20 "$line"
        xdotool key Return
    done
}
# Waits until the file holds the text.
file_is() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }
wait_file() {
    wait_until 30 file_is "$1" "$2" || fail "$1 holds \"$(cat "$1" 2> /dev/null)\", not \"$2\"; console: $(cat out err)"
}

# Typed a line at a time.
type_lines 'sq: func [' '    n [number!]' '][' '    n * n' ']'
type_lines 'lay: [' '    button "OK" [print 1]' '    text {a' 'b} (1 + (2))' ']'
type_lines 'b: [1 [2] 3' '4]'
type_lines 'write %typed.txt mold reduce [sq 7 length? lay b/4]'
wait_file typed.txt '[49 6 4]'

# Pasted at once, the last line with its line end.
printf '%s\n' 's: {one' '  {two}' 'three}' 'p: reduce [' '    length? s (1 + (' '    2))' ']' \
    'write %pasted.txt mold p' | xclip -selection clipboard
xdotool key ctrl+v
wait_file pasted.txt '[17 3]'

# A stray closer: the command ends at once, and the next starts afresh.
type_lines 'x: [1' '2]]' 'write %stray.txt mold value? quote x'
wait_file stray.txt 'false'

# A hidden prompt. Tab completes nothing (the candidates of "ap" would show),
# the history keys show stars, Ctrl+L leaves the prompt and the stars.
type_lines 'n: length? ask/hide "pw: " ()'
xdotool type --delay 20 'ap'
xdotool key Tab
xdotool type --delay 20 'x7'
xdotool key Up Down ctrl+l
# The screen holds one row: "pw: " and four stars, which the same text
# printed below it matches pixel for pixel.
cleared() {
    read -r caret_x caret_y caret_h < <(console_caret "$1")
    [ "$caret_y" -lt $((CONSOLE_TOP + CONSOLE_LINE_H)) ] && [ "$(console_row_ink "$1" 1)" = 0 ]
}
console_shot_until "$id" cleared.png cleared || fail "Ctrl+L did not leave the hidden input alone on the screen"
row_y=$caret_y
xdotool key Return
type_lines 'print "pw: ****"' 'write %hidden.txt mold reduce [n find system/console/history rejoin ["ap" "x7"]]'
wait_file hidden.txt '[4 none]'
console_shot_until "$id" stars.png console_at_prompt || fail "no prompt after the hidden input"
[ "$(console_rows_differ stars.png 0 2)" = 0 ] || fail "the hidden input did not show as \"pw: ****\""

# Tab stops every four columns: a tab after a word of 2, 4 and 8 characters
# goes on to columns 4, 8 and 12, the columns between left empty.
console_enter_measured 'print "ab^-W^/name^-W^/abcdefgh^-W"'
text_x=$((prompt_x - 3 * char_w / 1000))
row=1
for stops in "2 4" "4 8" "8 12"; do
    read -r word stop <<< "$stops"
    y=$((row_y + row * CONSOLE_LINE_H))
    gap_x=$((text_x + word * char_w / 1000 + 2))
    gap=$(input_dark_count entered.png "$gap_x" "$y" $(((stop - word) * char_w / 1000 - 4)) "$CONSOLE_LINE_H")
    [ "$gap" = 0 ] || fail "a tab after $word characters does not reach column $stop: ink in the columns between"
    [ "$(input_dark_count entered.png $((text_x + stop * char_w / 1000 - 1)) "$y" $((char_w / 1000 + 2)) \
        "$CONSOLE_LINE_H")" -gt 10 ] || fail "nothing shows at column $stop after a tab"
    row=$((row + 1))
done

xdotool type --delay 20 "quit"
xdotool key Return
wait "$console" || fail "the console did not quit cleanly"
cfg="$dir/Kel/Kel-Console/console-cfg.kel"
[ -f "$cfg" ] || fail "no configuration was saved"
grep -q apx7 "$cfg" && fail "the hidden input was saved: $(cat "$cfg")"
grep -qF 'write %typed.txt' "$cfg" || fail "the history was not saved: $(cat "$cfg")"
echo "ok"
