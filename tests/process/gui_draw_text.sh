#!/usr/bin/env bash
# Text drawn by the Draw dialect into images, headless: strings in the pen's
# or the font's colour, rich-text faces with their boxes and style ranges.
# Runs with the font libraries' own caches kept out of leak reports.
# torture: once (it judges what a display shows; the Kel code it runs is
# tortured by the Kel tests and the screen tests left in the torture pass)
kel="$1"
here=$(cd "$(dirname "$0")" && pwd)
runner="$here/../kel/runner.kel"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

cat > "$dir/text.kel" <<KEL
Kel [title: "Draw text" prelude: %$runner]

red: 255.0.0.0
blue: 0.0.255.0
white: 255.255.255.0

render: func [size [pair!] cmds [block!] /local img][
    img: make image! size
    platform-draw-image img cmds
    img
]
px: func [img [image!] at [pair!]][pick img at/y * img/size/x + at/x + 1]
has-color?: func [img [image!] color [tuple!]][
    repeat i length? img [if color = pick img i [return true]]
    false
]
inked: func [img [image!] /local n][
    n: 0
    repeat i length? img [if white <> pick img i [n: n + 1]]
    n
]

group "strings" [
    expect true [0 < inked render 60x30 [text 2x2 "Hello"]]
    ; a font's colour wins over the pen; without one the pen colours the text
    expect true [
        f: make font! [size: 14 color: 0.128.0]
        has-color? render 60x30 [pen blue font f text 0x0 "MMM"] 0.128.0.0
    ]
    expect true [
        f: make font! [size: 14]
        has-color? render 60x30 [pen blue font f text 0x0 "MMM"] blue
    ]
    ; a bigger font inks more
    expect true [
        small: make font! [size: 8]
        big: make font! [size: 20]
        (inked render 100x40 [font small text 0x0 "MMM"]) < inked render 100x40 [font big text 0x0 "MMM"]
    ]
    ; text stays inside the clip
    expect 0 [inked render 60x30 [clip 0x0 1x1 text 10x10 "MMM"]]
]

group "zoomed text" [
    ; a glyph scaled far past the font rasteriser's sizes still covers its
    ; place: the middle of a full block, 100 or a million times larger
    foreach s [100 1000000] [
        expect [0.0.0.0 0.0.0.0 0.0.0.0] compose/deep [
            img: render 40x40 [translate 20x20 scale (s) (s) text (as-point2D -3.5 -7) "█"]
            reduce [px img 20x20 px img 0x0 px img 39x39]
        ]
    ]
    ; and text drawn so large leaves the font fit for the text after it
    expect reduce [true red] [
        render 40x40 [text 0x0 "Hello"]
        render 40x40 [scale 10000 10000 text 0x0 "Hello"]
        img: render 40x40 [text 0x0 "Hello" pen off fill-pen red box 30x30 40x40]
        reduce [0 < inked img px img 35x35]
    ]
]

group "rich-text faces" [
    ; its box is filled first, then its ranges styled
    expect red [
        rt: make object! [type: 'rich-text size: 60x30 text: "abcdef" color: red data: [1x3 bold 4x2 0.0.255]]
        px render 80x40 compose [text 10x10 (rt)] 65x35
    ]
    expect true [
        rt: make object! [type: 'rich-text size: 60x30 text: "MMMMMM" data: [4x2 0.0.255 font-size-gone]]
        error? try [render 80x40 compose [text 0x0 (rt)]]
    ]
    expect true [
        rt: make object! [type: 'rich-text size: 60x30 text: "MMMMMM" data: [4x2 0.0.255]]
        has-color? render 80x40 compose [text 0x0 (rt)] blue
    ]
    ; a range past the text is cut to it
    expect true [
        rt: make object! [type: 'rich-text size: 60x30 text: "MMM" data: [1x5 0.0.255 underline strike 2x1 "Serif" 14 italic backdrop 255.0.0]]
        has-color? render 80x40 compose [text 0x0 (rt)] blue
    ]
    ; ranges given in any order over wide characters colour their own characters
    expect true [
        rt: make object! [type: 'rich-text size: 80x30 text: "MéMéM" data: [5x1 0.0.255 1x2 255.0.0 3x1 0.128.0]]
        img: render 80x30 compose [text 0x0 (rt)]
        columns: func [color /local xs][
            xs: copy []
            repeat x 80 [repeat y 30 [if color = px img as-pair (x - 1) (y - 1) [append xs x break]]]
            xs
        ]
        r: columns red g: columns 0.128.0.0 b: columns blue
        all [(last r) < first g (last g) < first b]
    ]
    expect-error 'script 'draw-invalid [
        rt: make object! [type: 'rich-text size: 60x30 text: "abc" data: [1x3 backdrop]]
        render 80x40 compose [text 0x0 (rt)]
    ]
]

group "long runs without white space" [
    ; A run with nowhere to break but between characters wraps as any text
    ; does: in a fixed-width font each row holds as many characters as the
    ; first, rows start where they should, the characters keep their places
    ; on the rows.
    mono: make font! [name: "Monospace" size: 10]
    box: make face! [type: 'rich-text size: 300x2000 font: mono]
    box/text: append/dup make string! 3000 #"x" 3000
    row: 1
    while [zero? second caret-to-offset box row + 1] [row: row + 1]
    expect true [all [row > 10 row < 100]]
    expect to integer! (3000 + row - 1) / row [rich-text/line-count? box]
    expect [] [
        collect [
            foreach at [510 511 512 513 1023 1024 1025 1537 2999] [
                rows: to integer! (at - 1) / row
                want: caret-to-offset box (at - 1 // row) + 1
                want/y: rows * (second caret-to-offset box row + 1)
                unless want = caret-to-offset box at [keep at]
            ]
        ]
    ]
    ; and its time grows with its length, not with the square of it: 8
    ; times the characters take about 8 times the processor time (64 when
    ; each row lays out the rest of the run again)
    lay-out: func [n][
        box/text: append/dup make string! n #"x" n
        growth-start: processor-seconds
        rich-text/line-count? box
    ]
    expect true [growth-within? [lay-out 10000] [lay-out 80000] 24]
]

report
KEL

"$kel" "$dir/text.kel" > "$dir/out" 2>&1 || { cat "$dir/out"; exit 1; }
tail -1 "$dir/out"
