// HTTP requests over libcurl. The transfer runs with every value it needs
// copied out of the heap first (URL, method, headers, body as C++ strings),
// so nothing inside libcurl's frames touches a series buffer, allocates a
// series or raises: language errors are raised only after curl returns.
#include "io/http.hpp"
#include "core/actions.hpp"
#include "core/block.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/error_catalog.hpp"
#include "core/exits.hpp"
#include "core/interpreter.hpp"
#include "core/library_context.hpp"
#include "core/object.hpp"
#include "core/series.hpp"
#include "core/stack.hpp"
#include "core/string.hpp"
#include "core/symbol.hpp"
#include "core/unicode.hpp"
#include "core/word.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/map.hpp"
#include "datatypes/url.hpp"
#include "io/files.hpp"
#include "runtime/collector.hpp"
#include "runtime/memory.hpp"
#include "runtime/platform/platform.hpp"
#include "runtime/platform/library_api.hpp"

// The type-checking wrappers of curl.h are macros over the direct calls; calls
// here go through the table of loaded functions instead.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

namespace kel {

// The longest body a request takes: the largest series a read may make.
constexpr size_t HTTP_BODY_MAX = 0x7FFFFFF0;

// Seconds without a byte received after which a transfer fails.
static long stall_timeout = HTTP_STALL_TIMEOUT;

void http_stall_timeout_set(long seconds) { stall_timeout = seconds > 0 ? seconds : HTTP_STALL_TIMEOUT; }

// One request, in plain memory: what libcurl reads and what it writes back.
struct HttpExchange {
    std::string url;                  // UTF-8
    std::string method;               // upper case
    std::vector<std::string> headers; // "Name: value" lines
    bool send_body = false;           // only for methods other than GET and HEAD
    std::string body;                 // the bytes sent
    std::vector<uint8_t> response;    // the body received
    std::string response_headers;     // header lines of the final response
    bool too_large = false;           // the body passed HTTP_BODY_MAX
    bool no_memory = false;           // the body found no memory to grow into
    bool head_ended = false;          // the final response's blank line came
    long status = 0;
    CURL* curl = nullptr;             // the handle running the transfer
    size_t resident = 0;              // bytes of the body's room made resident
};

// ---- from values to text --------------------------------------------------------------------

// The formed text of any value.
static std::string value_form_text(const Cell* value) {
    CellRoot text;
    dispatch_form(value, &text.cell, -1);
    return string_utf8(&text.cell);
}

static bool any_word_type_q(uint8_t type) {
    return type == T_WORD || type == T_SET_WORD || type == T_LIT_WORD || type == T_GET_WORD;
}

static std::string symbol_spelling(uint32_t symbol) {
    uint32_t length = 0;
    const uint8_t* name = symbol_name(symbol, &length);
    return std::string(reinterpret_cast<const char*>(name), length);
}

// Header names and values must stay on their line: CR and LF would let a
// value smuggle further headers into the request, so they become spaces.
static std::string header_field_clean(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

// The header block's pairs as "Name: value" lines; an odd last name is sent
// with an empty value.
static void headers_from_block(const Cell* block, std::vector<std::string>* lines) {
    CellRoot held(*block);
    uint32_t from = series_index_clamped(&held.cell);
    for (uint32_t i = from; i < series_buffer_of(&held.cell)->length(); i += 2) {
        CellRoot name(*block_ks_abs_at(&held.cell, i));
        CellRoot value;
        bool has_value = i + 1 < series_buffer_of(&held.cell)->length();
        if (has_value) value.cell = *block_ks_abs_at(&held.cell, i + 1);
        std::string key = any_word_type_q(cell_type(&name.cell)) ? symbol_spelling(word_symbol(&name.cell))
                                                                  : value_form_text(&name.cell);
        std::string text;
        if (has_value)
            text = cell_type(&value.cell) == T_STRING ? string_utf8(&value.cell) : value_form_text(&value.cell);
        key = header_field_clean(key);
        text = header_field_clean(text);
        // libcurl sends a header with an empty value only in the "Name;" form.
        lines->push_back(text.empty() ? key + ";" : key + ": " + text);
    }
}

// The method's text: GET, HEAD and POST as they are, any other word upper-cased.
static std::string method_text(const Cell* method) {
    std::string text = symbol_spelling(word_symbol(method));
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// The body's bytes: a binary! from its position to its tail, a string! as
// UTF-8, any other value formed. A binary's copy is made resident before it
// is written, rather than faulted in a page at a time.
static std::string body_bytes(const Cell* data) {
    if (cell_type(data) == T_BINARY) {
        uint32_t from = series_index_clamped(data);
        SeriesBuffer* b = series_buffer_of(data);
        if (from >= b->length()) return std::string();
        std::string bytes;
        bytes.reserve(b->length() - from);
        vmem_prefault(bytes.data(), bytes.capacity());
        bytes.append(reinterpret_cast<const char*>(b->head_ptr()) + from, b->length() - from);
        return bytes;
    }
    if (cell_type(data) == T_STRING) return string_utf8(data);
    return value_form_text(data);
}

// ---- the transfer -----------------------------------------------------------------------------

// libcurl is opened on the first request, not at start.
#define LIBCURL_API(X)                                                                             \
    X(curl_global_init) X(curl_easy_init) X(curl_easy_setopt) X(curl_easy_perform)                \
    X(curl_easy_getinfo) X(curl_easy_cleanup) X(curl_slist_append) X(curl_slist_free_all)
static struct {
    LIBCURL_API(LIBRARY_API_SLOT)
    bool load(std::string* error) {
        const LibrarySymbol symbols[] = {LIBCURL_API(LIBRARY_API_SYMBOL)};
        return library_api_load("libcurl.so.4", symbols, std::size(symbols), error);
    }
} libcurl;

static bool curl_ready() {
    static const bool ready = [] {
        std::string error;
        return libcurl.load(&error) &&
               libcurl.curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }();
    return ready;
}

// The body's first bytes make room for the length the response announces,
// so a large body is gathered without being copied again as it grows. The
// room is made resident ahead of the bytes, in steps that double, rather than
// a page at a time as they arrive; never more than twice what has come, so a
// length announced but never sent takes no memory. No exception may leave
// this callback: memory that cannot be had ends the transfer, and a length
// announced but not to be had is no reason to.
static size_t body_received(char* bytes, size_t size, size_t count, void* user) {
    auto* x = static_cast<HttpExchange*>(user);
    size_t n = size * count;
    if (x->response.size() + n > HTTP_BODY_MAX) {
        x->too_large = true;
        return 0;  // aborts the transfer
    }
    if (x->response.empty()) {
        x->resident = 0;
        curl_off_t announced = -1;
        if (libcurl.curl_easy_getinfo(x->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            announced > 0) {
            try {
                x->response.reserve(size_t(std::min<curl_off_t>(announced, HTTP_BODY_MAX)));
            } catch (const std::bad_alloc&) {
            }
        }
    }
    size_t wanted = x->response.size() + n;
    if (wanted > x->resident && wanted <= x->response.capacity()) {
        size_t end = std::min(x->response.capacity(), std::max(wanted, 2 * x->resident));
        vmem_prefault(x->response.data() + x->resident, end - x->resident);
        x->resident = end;
    }
    const auto* from = reinterpret_cast<const uint8_t*>(bytes);
    try {
        x->response.insert(x->response.end(), from, from + n);
    } catch (const std::bad_alloc&) {
        x->no_memory = true;
        return 0;
    }
    return n;
}

// Header lines arrive one at a time, for every response of a redirect chain
// and for interim (1xx) responses; each status line starts the record over,
// so the headers kept are the final response's.
static size_t header_received(char* bytes, size_t size, size_t count, void* user) {
    auto* x = static_cast<HttpExchange*>(user);
    size_t n = size * count;
    if (n >= 5 && std::memcmp(bytes, "HTTP/", 5) == 0) {
        x->response_headers.clear();
        x->head_ended = false;
        return n;
    }
    if ((n == 1 && bytes[0] == '\n') || (n == 2 && bytes[0] == '\r' && bytes[1] == '\n')) x->head_ended = true;
    x->response_headers.append(bytes, n);
    return n;
}

// Ctrl+C caught by the console ends a transfer: libcurl calls this at least
// once a second, also while nothing arrives.
static int transfer_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return interrupt_requested ? 1 : 0;
}

// The request's header lines: the caller's, and empty lines that withhold
// libcurl's own additions the caller did not ask for (a form content type on
// POST and the 100-continue handshake). Null with ok false when out of memory.
static curl_slist* header_list_make(const HttpExchange& x, bool* ok) {
    curl_slist* list = nullptr;
    bool has_type = false;
    auto add = [&](const char* line) {
        curl_slist* grown = libcurl.curl_slist_append(list, line);
        if (!grown) *ok = false;
        else list = grown;
    };
    for (const std::string& line : x.headers) {
        add(line.c_str());
        if (strncasecmp(line.c_str(), "Content-Type", 12) == 0 && (line[12] == ':' || line[12] == ';'))
            has_type = true;
    }
    if (!has_type) add("Content-Type:");
    add("Expect:");
    return list;
}

// The method and body of the exchange on the handle, replacing those of an
// earlier request made with it.
static bool request_method_set(CURL* curl, const HttpExchange& x) {
    bool ok = true;
    auto set = [&](CURLcode code) {
        if (code != CURLE_OK) ok = false;
    };
    set(libcurl.curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr)));
    if (x.method == "GET") {
        set(libcurl.curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
    } else if (x.method == "HEAD") {
        set(libcurl.curl_easy_setopt(curl, CURLOPT_NOBODY, 1L));
    } else {
        if (x.method != "POST") set(libcurl.curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, x.method.c_str()));
        if (x.send_body) {
            set(libcurl.curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(x.body.size())));
            set(libcurl.curl_easy_setopt(curl, CURLOPT_POSTFIELDS, x.body.data()));
        } else if (x.method == "POST") {
            set(libcurl.curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0)));
            set(libcurl.curl_easy_setopt(curl, CURLOPT_POSTFIELDS, ""));
        }
    }
    return ok;
}

// The statuses whose Location is followed.
static bool redirect_status_q(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "scheme://host:port" of an absolute URL, lower-cased, without user info.
static std::string url_origin(const std::string& url) {
    size_t from = url.find("://");
    if (from == std::string::npos) return std::string();
    size_t end = url.find_first_of("/?#", from + 3);
    std::string origin = url.substr(0, end);
    size_t at = origin.rfind('@');
    if (at != std::string::npos && at > from) origin.erase(from + 3, at - from - 2);
    for (char& c : origin)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return origin;
}

// The request made again at the URL a redirect names. A 303 turns every
// method but HEAD into a GET without a body, a 301 or 302 turns a POST into
// one, as clients commonly do; every other request goes again as it was,
// body included, so a PUT or DELETE is never sent without its body nor to a
// target the server offered only for reading. Credentials the caller put in
// the headers go only to the origin they were meant for.
static void redirect_follow(HttpExchange* x, const std::string& next) {
    bool to_get = (x->status == 303 && x->method != "HEAD") ||
                  ((x->status == 301 || x->status == 302) && x->method == "POST");
    if (to_get) {
        x->method = "GET";
        x->send_body = false;
        x->body.clear();
    }
    if (url_origin(next) != url_origin(x->url)) {
        std::erase_if(x->headers, [](const std::string& line) {
            for (const char* name : {"Authorization", "Cookie"}) {
                size_t n = std::strlen(name);
                if (strncasecmp(line.c_str(), name, n) == 0 && (line[n] == ':' || line[n] == ';')) return true;
            }
            return false;
        });
    }
    x->url = next;
}

// Runs the exchange, following redirects; false when the transfer failed.
static bool http_transfer(HttpExchange* x) {
    if (!curl_ready()) return false;
    CURL* curl = libcurl.curl_easy_init();
    if (!curl) return false;
    x->curl = curl;
    bool ok = true;
    auto set = [&](CURLcode code) {
        if (code != CURLE_OK) ok = false;
    };
    // Redirects are followed here rather than by libcurl, which would repeat
    // a PUT or DELETE after a 303 and drop its body after a 301 or 302.
    set(libcurl.curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(libcurl.curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
    set(libcurl.curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, HTTP_CONNECT_TIMEOUT));
    // A stall is under one byte a second for the whole stall time: a server
    // that stops sending mid-body fails the request, a slow one does not.
    set(libcurl.curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L));
    set(libcurl.curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall_timeout));
    set(libcurl.curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
    set(libcurl.curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
    set(libcurl.curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    set(libcurl.curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, body_received));
    set(libcurl.curl_easy_setopt(curl, CURLOPT_WRITEDATA, x));
    set(libcurl.curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_received));
    set(libcurl.curl_easy_setopt(curl, CURLOPT_HEADERDATA, x));
    set(libcurl.curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, transfer_progress));
    set(libcurl.curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L));
    curl_slist* list = nullptr;
    for (long redirects = 0; ok; redirects++) {
        libcurl.curl_slist_free_all(list);
        list = header_list_make(*x, &ok);
        set(libcurl.curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list));
        set(libcurl.curl_easy_setopt(curl, CURLOPT_URL, x->url.c_str()));
        if (!request_method_set(curl, *x)) ok = false;
        x->response.clear();
        x->response_headers.clear();
        x->head_ended = false;
        if (ok) ok = libcurl.curl_easy_perform(curl) == CURLE_OK;
        if (ok) ok = libcurl.curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &x->status) == CURLE_OK;
        // A response whose header block never ended (libcurl gives up on one
        // with a NUL byte in a header line, and reports what it had) is no
        // response.
        if (ok) ok = x->head_ended;
        const char* next = nullptr;
        if (!ok || !redirect_status_q(x->status) ||
            libcurl.curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next)
            break;
        if (redirects == HTTP_MAX_REDIRECTS) ok = false;
        else redirect_follow(x, next);
    }
    libcurl.curl_easy_cleanup(curl);
    libcurl.curl_slist_free_all(list);
    return ok;
}

// ---- from text to values ----------------------------------------------------------------------

// A string! from bytes that should be UTF-8; header values that are not (old
// servers send Latin-1) are taken byte for byte rather than refused.
static void header_value_load(const std::string& text, Cell* out) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* end = bytes + text.size();
    bool valid = true;
    for (const uint8_t* p = bytes; p < end && valid;) {
        int32_t codepoint = 0;
        const uint8_t* next = utf8_decode_char(p, end, &codepoint);
        valid = next && next > p && codepoint >= 0;
        p = next;
    }
    if (valid) {
        string_load(bytes, uint32_t(text.size()), ENCODING_UTF8, out);
        return;
    }
    std::string latin;
    for (uint8_t b : text) {
        uint8_t encoded[4];
        uint32_t n = utf8_encode_char(b, encoded);
        latin.append(reinterpret_cast<const char*>(encoded), n);
    }
    string_load(reinterpret_cast<const uint8_t*>(latin.data()), uint32_t(latin.size()), ENCODING_UTF8, out);
}

// The header lines of a head as (name, value) texts, values trimmed of blanks.
// A line that starts with a space or a tab continues the value of the header
// before it (obsolete line folding), joined with one space. A line without a
// colon or with nothing before it is no header and is skipped, and so is any
// continuation of it; the blank line that ends a head ends what a continuation
// can extend, so a trailer never extends a header of the head.
static std::vector<std::pair<std::string, std::string>> header_fields_split(const std::string& text) {
    auto trimmed = [](const std::string& s, size_t from) {
        size_t to = s.size();
        while (from < to && (s[from] == ' ' || s[from] == '\t')) from++;
        while (to > from && (s[to - 1] == ' ' || s[to - 1] == '\t')) to--;
        return s.substr(from, to - from);
    };
    std::vector<std::pair<std::string, std::string>> fields;
    bool extendable = false;  // the last line kept a field a continuation may extend
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            std::string more = trimmed(line, 0);
            if (extendable && !more.empty()) {
                std::string& value = fields.back().second;
                value += value.empty() ? more : " " + more;
            }
            continue;
        }
        size_t colon = line.find(':');
        extendable = colon != std::string::npos && colon != 0;
        if (extendable) fields.emplace_back(line.substr(0, colon), trimmed(line, colon + 1));
    }
    return fields;
}

void http_headers_to_map(const std::string& text, Cell* out) {
    // Pairs gathered in a block; a name met again turns its value into a
    // block of all its values.
    CellRoot pairs;
    block_make_at(&pairs.cell, 40);
    // The index in pairs of each name's pair; a peer may send many thousand.
    std::unordered_map<uint32_t, uint32_t> pair_of;
    for (const auto& [name, value_text] : header_fields_split(text)) {
        CellRoot key(word_intern(name.c_str()));
        CellRoot value;
        header_value_load(value_text, &value.cell);
        // Names compare without case: a name's canonical symbol finds its pair.
        auto [place, fresh] = pair_of.try_emplace(symbol_resolve(word_symbol(&key.cell)),
                                                  series_buffer_of(&pairs.cell)->length());
        uint32_t found = place->second;
        if (fresh) {
            stack_push(&pairs.cell);
            stack_push(&key.cell);
            block_append_last();
            stack_push(&value.cell);
            block_append_last();
            stack_pop(1);
            continue;
        }
        Cell* held = block_ks_abs_at(&pairs.cell, found + 1);
        if (cell_type(held) != T_BLOCK) {
            CellRoot first(*held);
            CellRoot values;
            block_make_at(&values.cell, 4);
            stack_push(&values.cell);
            stack_push(&first.cell);
            block_append_last();
            stack_pop(1);
            cell_copy(&values.cell, block_ks_abs_at(&pairs.cell, found + 1));
        }
        CellRoot values(*block_ks_abs_at(&pairs.cell, found + 1));
        stack_push(&values.cell);
        stack_push(&value.cell);
        block_append_last();
        stack_pop(1);
    }
    map_make_at(out, &pairs.cell, 0);
}

// The body as the flags ask: binary!, a block of lines, or a string!.
static void http_body_make(const std::vector<uint8_t>& bytes, bool binary, bool lines, Cell* out) {
    uint32_t n = uint32_t(bytes.size());
    if (binary) {
        cell_copy(binary_push_bytes(bytes.data(), n), out);
        stack_pop(1);
    } else if (lines) {
        lines_to_block(bytes.data(), n, true, out);
    } else {
        string_load(bytes.data(), n, ENCODING_UTF8, out);
    }
}

void http_request(const Cell* method, const Cell* url, const Cell* headers, const Cell* data, bool binary,
                  bool lines, bool info, Cell* out) {
    CellRoot url_held(*url);
    HttpExchange x;
    x.url = url_wire_text(&url_held.cell);
    x.method = method_text(method);
    if (headers) {
        headers_from_block(headers, &x.headers);
    } else {
        x.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept-Charset: UTF-8",
                     "User-Agent: Mozilla/5.0 (Windows NT 6.1; Win64; x64)"};
    }
    if (data && x.method != "GET" && x.method != "HEAD") {
        x.send_body = true;
        x.body = body_bytes(data);
    }
    bool ok = http_transfer(&x);
    if (x.too_large) error_raise(ERR_SIZE_LIMIT, &url_held.cell);
    if (x.no_memory) error_raise(ERR_NO_MEMORY);
    if (!ok) {
        cell_init(out, T_NONE);
        return;
    }
    if (!info) {
        http_body_make(x.response, binary, lines, out);
        return;
    }
    CellRoot result;
    block_make_at(&result.cell, 3);
    stack_push(&result.cell);
    integer_push(int32_t(x.status));
    block_append_last();
    Cell* map = stack_push_new(T_NONE);
    http_headers_to_map(x.response_headers, map);
    block_append_last();
    Cell* body = stack_push_new(T_NONE);
    http_body_make(x.response, binary, lines, body);
    block_append_last();
    stack_pop(1);
    cell_copy(&result.cell, out);
}

// ---- the URL parser of the library ------------------------------------------------------------

void http_parse_url(const Cell* url, Cell* out) {
    CellRoot held(*url);
    cell_init(out, T_NONE);
    Cell word = library_word("url-parser");
    const Cell* parser = context_value_address(word_context(&word), word_index(&word));
    if (!parser || cell_type(parser) != T_OBJECT) return;
    CellRoot object(*parser);
    CellRoot field(word_intern("parse-url"));
    CellRoot function(*object_select_field(&object.cell, &field.cell));
    if (cell_type(&function.cell) != T_FUNCTION) return;
    function_apply(&function.cell, &held.cell, 1, out);
}

void http_services_install() { url_services_set({http_request, http_parse_url}); }

} // namespace kel
