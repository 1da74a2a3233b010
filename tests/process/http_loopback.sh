#!/usr/bin/env bash
# read and write of url! values against a python3 HTTP server on a free
# loopback port serving a scratch folder: text, binary and line reads, a
# redirect, repeated response headers, POST and other methods echoed back
# with the headers they carried, the remote-file cache over the network,
# and transfer failures; bodies of several megabytes, chunked and truncated
# bodies, folded and malformed heads sent raw; each redirect status with each
# kind of request. Skips when python3 is absent.
kel="$1"
. "$(cd "$(dirname "$0")" && pwd)/../support/time.sh"
command -v python3 >/dev/null || test_skip "python3 is not installed"
dir=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "$1"; exit 1; }

mkdir -p "$dir/www" "$dir/config"
printf 'hello\r\nworld\n' > "$dir/www/hello.txt"
printf '\000\001\377' > "$dir/www/bin.dat"
printf '[1 + 2]' > "$dir/www/code.kel"
printf '{"a": [1, 2], "b": {"c": true, "d": null}}' > "$dir/www/data.json"
printf '[[1, false]]' > "$dir/www/list.json"
printf 'Kel [title: "remote"]\nreduce [system/script/header/title 6 * 7]\n' > "$dir/www/script.kel"
# Several megabytes: every byte value in a scrambled order, and UTF-8 text
# with NUL characters in it. Under the collector's torture, which moves every
# series at every allocation, a few hundred kilobytes: still many reads of
# the socket's buffer, in the time the torture pass gives a test.
big_kib=3072 big_lines=250000
if [ -n "${KEL_GC_TORTURE:-}" ] && [ "$KEL_GC_TORTURE" != 0 ]; then big_kib=192 big_lines=16000; fi
python3 - "$dir/www" "$big_kib" "$big_lines" <<'PY'
import sys
data = bytearray((i * 7919 + (i >> 8) * 31) & 255 for i in range(int(sys.argv[2]) * 1024 + 7))
open(sys.argv[1] + '/big.bin', 'wb').write(data)
open(sys.argv[1] + '/big.txt', 'wb').write(('line é€ \0 x\n' * int(sys.argv[3])).encode())
PY

cat > "$dir/server.py" <<'PY'
import http.server, socketserver, socket, sys, os

class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args): pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(body)

    # Responses written byte for byte, each on a connection then closed.
    CHUNKS = [b'x' * (i % 7 + 1) for i in range(500)] + [b'\0\xff\r\n']
    RAW = {
        # a body in chunks of one to seven bytes with extensions, and a
        # trailer giving its length
        'chunked': b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n' +
                   b''.join(b'%x;n=%d;q="a b"\r\n%s\r\n' % (len(c), i, c) for i, c in enumerate(CHUNKS)) +
                   b'0\r\nX-Length: %d\r\n\r\n' % sum(map(len, CHUNKS)),
        # the body ends with the connection
        'to-close': b'HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it',
        # the head a byte at a time
        'split': b'HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 2\r\n\r\nok',
        # cut short: in a chunk, before the length announced
        'chunk-cut': b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n10\r\nabc',
        'length-cut': b'HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc',
        # a length announced that the body never comes near
        'huge-length': b'HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\nabc',
        # obsolete line folding: continuation lines start with a space or a tab
        'folded': b'HTTP/1.1 200 OK\r\nX-A: first\r\n  second\r\n\tthird: 3\r\nX-B: 2\r\n'
                  b'Content-Length: 2\r\n\r\nok',
        # a header line without a colon
        'no-colon': b'HTTP/1.1 200 OK\r\nX-A: 1\r\nno colon here\r\nContent-Length: 2\r\n\r\nok',
        # a head that does not end: a NUL byte in a header line
        'nul-header': b'HTTP/1.1 200 OK\r\nX-A: 1\r\n\0X: 2\r\nContent-Length: 2\r\n\r\nok',
        'nothing': b'',
    }

    def raw(self, name):
        data = self.RAW[name]
        step = 1 if name == 'split' else max(len(data), 1)
        for at in range(0, len(data), step):
            self.wfile.write(data[at:at + step])
            self.wfile.flush()
        self.close_connection = True

    def do_GET(self):
        if self.path.startswith('/raw/'):
            return self.raw(self.path[5:])
        # /to/CODE?URL: a redirect of that status to that URL
        if self.path.startswith('/to/'):
            code, _, target = self.path[4:].partition('?')
            return self.reply(int(code), b'', [('Location', target)])
        if self.path == '/auth':
            return self.reply(200, (self.headers.get('Authorization') or '-').encode())
        if self.path == '/redirect':
            return self.reply(302, b'', [('Location', '/hello.txt')])
        if self.path == '/loop':
            return self.reply(302, b'', [('Location', '/loop')])
        if self.path == '/gone':
            return self.reply(404, b'Kel [] "the error page ran"')
        if self.path == '/api-gone':
            return self.reply(404, b'{"error": "gone"}', [('Content-Type', 'application/json')])
        if self.path == '/twice':
            return self.reply(200, b'two', [('X-Dup', 'one'), ('X-Dup', 'two')])
        if self.path.startswith('/echo'):
            return self.echo()
        # The request target exactly as it came on the request line.
        if self.path.startswith('/line'):
            return self.reply(200, self.path.encode())
        return super().do_GET()

    # The method, the content type, X-Test, User-Agent and the body as received.
    def echo(self):
        length = int(self.headers.get('Content-Length') or 0)
        data = self.rfile.read(length)
        line = '|'.join([self.command, self.headers.get('Content-Type') or '-',
                         self.headers.get('X-Test') or '-', self.headers.get('User-Agent') or '-',
                         str(length)])
        self.reply(200, line.encode() + b'|' + data, [('X-Length', str(length))])

    # A request other than GET is echoed, or redirected as a GET is.
    def other(self):
        if self.path.startswith('/to/'):
            self.rfile.read(int(self.headers.get('Content-Length') or 0))
            return self.do_GET()
        self.echo()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = other

class Server6(socketserver.ThreadingTCPServer):
    address_family = socket.AF_INET6

os.chdir(sys.argv[1])
host = sys.argv[2] if len(sys.argv) > 2 else '127.0.0.1'
socketserver.TCPServer.allow_reuse_address = True
with (Server6 if ':' in host else socketserver.ThreadingTCPServer)((host, 0), Handler) as server:
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()
PY

python3 "$dir/server.py" "$dir/www" > "$dir/port" 2>"$dir/server.err" &
server_pid=$!
port_written() { [ -s "$dir/port" ]; }
wait_until 10 port_written
port=$(cat "$dir/port")
[ -n "$port" ] || fail "the HTTP server did not start: $(cat "$dir/server.err")"

runner=$(cd "$(dirname "$0")/../kel" && pwd)/runner.kel
cat > "$dir/test.kel" <<KEL
Kel [title: "HTTP over loopback" prelude: %$runner]
base: http://127.0.0.1:$port

group "read" [
    ; text is UTF-8 taken as it comes; lines drop the CR of a CR LF
    expect "hello^M^/world^/" [read base/hello.txt]
    expect #{00 01 FF} [read/binary base/bin.dat]
    expect ["hello" "world"] [read/lines base/hello.txt]
    ; a scheme is read without regard to case
    expect "hello^M^/world^/" [read HTTP://127.0.0.1:$port/hello.txt]
    expect "POST|-|-|-|1|x" [write Http://127.0.0.1:$port/echo [post [] "x"]]
    ; redirects are followed; a redirect loop fails the request
    expect "hello^M^/world^/" [read base/redirect]
    expect-error 'access 'no-connect [read base/loop]
    info: read/info base/twice
    expect 200 [first info]
    expect ["one" "two"] [select second info 'X-Dup]
    expect "3" [select second info 'content-length]
    expect "two" [third info]
    ; a status error answers its body and, with /info, its status
    expect 404 [first read/info base/missing]
    expect true [string? read base/missing]
    expect-error 'internal 'not-done [read/part base/hello.txt 2]
    ; do runs the script a URL answers with, never an error page
    expect ["remote" 42] [do base/script.kel]
    expect-error 'access 'cannot-open [do base/gone]
    expect-error 'access 'cannot-open [do base/missing.kel]
    ; load of a URL that does not answer with its file is none, with /as too
    expect [a b] [words-of load/as base/data.json 'json]
    expect none [load base/api-gone]
    expect none [load/as base/api-gone 'json]
]

group "write" [
    ; without a header block the default headers go out
    expect "POST|application/x-www-form-urlencoded|-|Mozilla/5.0 (Windows NT 6.1; Win64; x64)|3|a=1" [
        write base/echo "a=1"
    ]
    expect #{504F53547C} [copy/part write/binary base/echo #{00FF} 5]
    ; a header block replaces all of them
    expect "PUT|text/plain|yes|-|4|data" [
        write base/echo [put [X-Test "yes" Content-Type "text/plain"] "data"]
    ]
    expect "DELETE|-|42|-|1|x" [write base/echo [delete [X-Test 42] "x"]]
    expect "PATCH|-|-|-|5|héll" [write base/echo [patch [] "héll"]]
    ; HEAD and GET never carry a body
    expect "0" [select second write/info base/echo [head [] "body"] 'X-Length]
    expect "GET|-|-|-|0|" [write base/echo [get [] "body"]]
    expect "GET|application/x-www-form-urlencoded|-|Mozilla/5.0 (Windows NT 6.1; Win64; x64)|0|" [
        write base/echo []
    ]
    ; a header value cannot start a header line of its own
    expect "POST|-|a b|-|1|x" [write base/echo [post [X-Test "a^/b"] "x"]]
    expect-error 'script 'invalid-arg [write base/echo [post "x"]]
    expect-error 'script 'invalid-arg [write base/echo 12]
]

group "bodies of several megabytes" [
    ; byte for byte as binary, and as text with its NUL characters
    expect true [equal? read/binary base/big.bin read/binary %$dir/www/big.bin]
    expect true [equal? read base/big.txt read %$dir/www/big.txt]
    expect $big_lines [length? read/lines base/big.txt]
    ; bytes that are not UTF-8 are no text, as in a file
    expect-error 'access 'invalid-utf8 [read base/big.bin]
    ; sent whole, its length announced
    big: read/binary %$dir/www/big.bin
    expect true [equal? append to binary! rejoin ["PUT|-|-|-|" length? big "|"] big
                        write/binary base/echo reduce ['put [] big]]
]

group "responses as the peer writes them" [
    ; tiny chunks with extensions, and the trailer among the headers
    info: read/info/binary base/raw/chunked
    expect to integer! select info/2 'X-Length [length? info/3]
    expect #{00FF0D0A} [skip tail info/3 -4]
    expect "all of it" [read base/raw/to-close]
    info: read/info base/raw/split
    expect ["1" "ok"] [reduce [select info/2 'X-A info/3]]
    ; a folded header is one value, its lines joined by one space
    info: read/info base/raw/folded
    expect ["first second third: 3" "2" "ok"] [reduce [select info/2 'X-A select info/2 'X-B info/3]]
    expect [X-A X-B Content-Length] [words-of info/2]
    ; a body cut short, a head that does not end, no answer at all; the
    ; transfer refuses a head with a line that is no header (no colon) as a
    ; head it cannot read
    foreach name [chunk-cut length-cut huge-length nul-header no-colon nothing] [
        expect-error 'access 'no-connect compose [read (rejoin [base "/raw/" name])]
    ]
    ; the room made for a body announced as 2 GB held no more memory than
    ; the bytes that came (the peak resident size stays far below it)
    parse read %/proc/self/status [thru "VmHWM:" any [" " | "^-"] copy peak to " "]
    expect true [(to integer! peak) < 500000]
]

group "redirects" [
    ; a 303 makes a GET of any request, a 301 or 302 makes one of a POST;
    ; the rest are made again with their body, at the URL the Location names
    ; relative to the one redirected
    redirected: func [code method] [write rejoin [base "/to/" code "?../echo"] reduce [method [] "data"]]
    foreach [code post put delete] [
        301 "GET|-|-|-|0|" "PUT|-|-|-|4|data" "DELETE|-|-|-|4|data"
        302 "GET|-|-|-|0|" "PUT|-|-|-|4|data" "DELETE|-|-|-|4|data"
        303 "GET|-|-|-|0|" "GET|-|-|-|0|" "GET|-|-|-|0|"
        307 "POST|-|-|-|4|data" "PUT|-|-|-|4|data" "DELETE|-|-|-|4|data"
        308 "POST|-|-|-|4|data" "PUT|-|-|-|4|data" "DELETE|-|-|-|4|data"
    ] [
        expect reduce [post put delete] compose [
            reduce [redirected (code) 'post redirected (code) 'put redirected (code) 'delete]
        ]
    ]
    ; credentials in the headers go to the origin they were given for only
    credentials: [get [Authorization "Basic eDp5"]]
    expect "Basic eDp5" [write rejoin [base "/to/302?/auth"] credentials]
    expect "-" [write rejoin [base "/to/302?http://localhost:$port/auth"] credentials]
    ; nothing but HTTP is followed
    expect-error 'access 'no-connect [read rejoin [base "/to/302?file:///etc/passwd"]]
]

group "a URL reaches the server as written" [
    ; escapes stay as written, those of reserved characters too; a fragment stays home
    foreach [url sent] [
        http://127.0.0.1:$port/line/a%20b "/line/a%20b"
        http://127.0.0.1:$port/line?q=a%23b "/line?q=a%23b"
        http://127.0.0.1:$port/line?a=1%262&b=%3D%3F "/line?a=1%262&b=%3D%3F"
        http://127.0.0.1:$port/line/caf%C3%A9 "/line/caf%C3%A9"
        http://127.0.0.1:$port/line/%2F%25 "/line/%2F%25"
        http://127.0.0.1:$port/line?q=a#frag "/line?q=a"
    ] [expect sent compose [read (url)]]
    ; what must be escaped is escaped; escapes made by enhex go as they are
    expect "/line/a%20b/%C3%A9" [read to url! rejoin [base "/line/a b/é"]]
    expect "/line?q=a%26b%20c" [read rejoin [base/line "?q=" enhex "a&b c"]]
    ; the kept escapes mold as they are and load back
    u: http://h/a%20b?q=%23%26%3D%3F&r=%25
    expect "http://h/a%20b?q=%23%26%3D%3F&r=%25" [mold u]
    expect form u [form load mold u]
]

group "failures" [
    expect-error 'access 'no-connect [read http://127.0.0.1:1/x]
    ; a port past 65535, a host that does not resolve
    expect-error 'access 'no-connect [read http://127.0.0.1:65536/x]
    expect-error 'access 'no-connect [read http://no-such-host.invalid/x]
    expect-error 'access 'no-connect [read httpx://127.0.0.1/x]
]

group "remote-file cache" [
    url: base/hello.txt
    expect "hello^M^/world^/" [read-thru url]
    expect true [exists-thru? url]
    expect #{68656C6C6F0D0A776F726C640A} [read/binary path-thru url]
    expect [1 + 2] [load-thru base/code.kel]
    ; a cached copy loads as the first load did
    foreach name ["data.json" "list.json"] [
        url: rejoin [base "/" name]
        first-load: load-thru url
        expect true [exists-thru? url]
        delete rejoin [%$dir/www/ name]
        expect true [equal? first-load load-thru url]
    ]
    expect map! [type? first-load: load-thru base/data.json]
    expect true [equal? first-load #[a: [1 2] b: #[c: #(true) d: #(none)]]]
    expect 3 [do-thru base/code.kel]
    ; a script with a header runs as do runs it, the second time from the cache
    expect ["remote" 42] [do-thru base/script.kel]
    expect true [exists-thru? base/script.kel]
    delete %$dir/www/script.kel
    expect ["remote" 42] [do-thru base/script.kel]
    ; an answer other than the file is not cached
    expect true [string? read-thru base/missing.txt]
    expect false [exists-thru? base/missing.txt]
    expect none [load-thru base/missing.kel]
    expect false [exists-thru? base/missing.kel]
    expect-error 'access 'cannot-open [do-thru base/missing.kel]
    expect false [exists-thru? base/missing.kel]
    expect none [load-thru/as base/api-gone 'json]
    expect false [exists-thru? base/api-gone]
]

group "a cache that cannot be made" [
    ; a folder under a file cannot be made, not even by root: the remote
    ; file is read each time, and only asking for the cache's path fails
    saved-cache: system/options/cache
    system/options/cache: %$dir/www/hello.txt/Kel/
    system/options/thru-cache: none
    expect "hello^M^/world^/" [read-thru base/hello.txt]
    expect #{0001FF} [read-thru/binary base/bin.dat]
    expect [1 + 2] [load-thru base/code.kel]
    expect 3 [do-thru/update base/code.kel]
    expect-error 'access 'no-create [path-thru base/hello.txt]
    system/options/cache: saved-cache
    system/options/thru-cache: none
]

group "remote-file cache of an image" [
    img: make image! 2x3
    img/1: 255.0.0
    img/6: 0.0.255.128
    write/binary %$dir/www/pic.png save/as copy #{} img 'png
    write/binary %$dir/www/picture save/as copy #{} img 'png
    ; an image the first time, and from the cached copy each time after
    expect true [img = load-thru base/pic.png]
    expect true [exists-thru? base/pic.png]
    delete %$dir/www/pic.png
    expect true [img = load-thru base/pic.png]
    expect true [img = load-thru base/pic.png]
    expect true [img = load-thru/as base/pic.png 'png]
    ; a name that says nothing of its type, loaded as the type asked for
    expect true [img = load-thru/as base/picture 'png]
    delete %$dir/www/picture
    expect true [img = load-thru/as base/picture 'png]
]

report
KEL

XDG_CONFIG_HOME= APPDATA="$dir/config" HOME="$dir" "$kel" "$dir/test.kel" || fail "HTTP loopback tests failed"

# An IPv6 literal host: a server on ::1 answers a URL naming it in brackets.
if python3 "$dir/server.py" "$dir/www" ::1 > "$dir/port6" 2> "$dir/server6.err" & server6_pid=$!
   wait_until 10 test -s "$dir/port6"; then
    port6=$(cat "$dir/port6")
    cat > "$dir/ipv6.kel" <<KEL
Kel [title: "IPv6 host" prelude: %$runner]
group "IPv6 literal host" [
    expect "hello^M^/world^/" [read to url! "http://[::1]:$port6/hello.txt"]
    expect "/line/x%5B" [read to url! "http://[::1]:$port6/line/x["]
    expect #{0001FF} [read/binary rejoin [to url! "http://[::1]:$port6" "/bin.dat"]]
    ; user info before the bracketed host goes as credentials
    expect "Basic dTpw" [read http://u:p@[::1]:$port6/auth]
]
report
KEL
    "$kel" "$dir/ipv6.kel" || { kill "$server6_pid"; fail "IPv6 tests failed"; }
    kill "$server6_pid"
else
    kill "$server6_pid" 2> /dev/null
    echo "no IPv6 loopback here: $(cat "$dir/server6.err")"
fi

# An empty APPDATA is not a folder: the cache goes under the next one set.
echo 'Kel [] print system/options/cache' > "$dir/cache.kel"
[ "$(APPDATA= XDG_CONFIG_HOME= HOME=/home/someone "$kel" "$dir/cache.kel")" = /home/someone/.config/Kel/ ] ||
    fail "the cache with an empty APPDATA: $(APPDATA= XDG_CONFIG_HOME= HOME=/home/someone "$kel" "$dir/cache.kel")"
[ "$(APPDATA= XDG_CONFIG_HOME=/xdg "$kel" "$dir/cache.kel")" = /xdg/Kel/ ] || fail "XDG_CONFIG_HOME is not used"

# The cache lives under the configured folder, private to the user.
[ -d "$dir/config/Kel/cache" ] || fail "no cache folder under APPDATA"
bad=$(find "$dir/config/Kel" -type d ! -perm 700; find "$dir/config/Kel" -type f ! -perm 600)
[ -z "$bad" ] || fail "cache entries not private: $bad"
echo "HTTP loopback tests passed"
