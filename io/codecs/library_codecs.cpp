// PNG, JPEG, GIF and TIFF over libpng, libjpeg-turbo, giflib and libtiff: the
// codec module, opened by io/image_codecs.cpp on first use. The libraries'
// own diagnostics are silenced and every failure is reported as false.
// libjpeg reports errors by longjmp: the functions that set the jump point
// keep their state in heap records and hold no C++ object that a jump could
// skip.
#include "io/codecs/codec_module.hpp"
#include "io/image_frame.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>

namespace kel {

// ---- PNG -------------------------------------------------------------------------------------
// Decoding uses libpng's full read interface: every colour type, bit depth
// and interlace comes out as B, G, R, A bytes, which is the pixel word in
// memory. Sixteen-bit samples are scaled to eight bits as they are (no
// gamma is applied, as image viewers and converters show them). libpng
// reports errors by longjmp: the reader keeps its state in a heap record and
// holds no C++ object that a jump could skip. Encoding uses the simplified
// interface, which handles its errors itself.

struct PngReader {
    png_structp png;
    png_infop info;
    const uint8_t* bytes;
    size_t length;
    size_t at;
    png_bytep* rows;  // one pointer per row into the decoded pixels
};

static void png_read_memory(png_structp png, png_bytep data, size_t count) {
    PngReader* r = static_cast<PngReader*>(png_get_io_ptr(png));
    if (count > r->length - r->at) png_error(png, "truncated");
    std::memcpy(data, r->bytes + r->at, count);
    r->at += count;
}

[[noreturn]] static void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
static void png_no_warning(png_structp, png_const_charp) {}

static bool png_reader_free(PngReader* r) {
    png_destroy_read_struct(&r->png, &r->info, nullptr);
    std::free(r->rows);
    std::free(r);
    return false;
}

// The bytes of all IDAT chunks: the compressed image data.
static uint64_t png_data_length(const uint8_t* bytes, size_t length) {
    uint64_t total = 0;
    for (uint64_t at = 8; at + 8 <= length;) {
        uint64_t size = uint64_t(bytes[at]) << 24 | uint64_t(bytes[at + 1]) << 16 | uint64_t(bytes[at + 2]) << 8 |
                        bytes[at + 3];
        if (std::memcmp(bytes + at + 4, "IDAT", 4) == 0) total += size;
        at += 12 + size;
    }
    return total;
}

// DEFLATE makes at most 1032 bytes of one: a match of 258 bytes costs at
// least two bits. A frame whose samples need more than that of the IDAT
// chunks cannot be in the file, so nothing is allocated for it.
constexpr uint64_t DEFLATE_RATIO_MAX = 1032;

static bool png_data_suffices(png_structp png, png_infop info, const uint8_t* bytes, size_t length) {
    uint64_t bits = uint64_t(png_get_channels(png, info)) * png_get_bit_depth(png, info);
    uint64_t needed = uint64_t(png_get_image_height(png, info)) * ((png_get_image_width(png, info) * bits + 7) / 8);
    return needed <= DEFLATE_RATIO_MAX * (png_data_length(bytes, length) + 64);
}

static bool png_decode(const uint8_t* bytes, size_t length, DecodedImage* out) {
    PngReader* r = static_cast<PngReader*>(std::calloc(1, sizeof(PngReader)));
    if (r == nullptr) return false;
    r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_no_warning);
    if (r->png) r->info = png_create_info_struct(r->png);
    if (!r->png || !r->info) return png_reader_free(r);
    r->bytes = bytes;
    r->length = length;
    if (setjmp(png_jmpbuf(r->png))) return png_reader_free(r);
    png_set_read_fn(r->png, r, png_read_memory);
    png_read_info(r->png, r->info);
    uint32_t width = png_get_image_width(r->png, r->info);
    uint32_t height = png_get_image_height(r->png, r->info);
    if (!frame_size_ok(width, height) || !png_data_suffices(r->png, r->info, bytes, length))
        return png_reader_free(r);
    int colour = png_get_color_type(r->png, r->info);
    // Palettes, low bit depths and a transparent colour become 8-bit
    // samples with alpha; grey becomes red, green and blue.
    png_set_expand(r->png);
    if (png_get_bit_depth(r->png, r->info) == 16) png_set_scale_16(r->png);
    if (!(colour & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(r->png);
    png_set_bgr(r->png);
    png_set_filler(r->png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(r->png);
    png_read_update_info(r->png, r->info);
    if (png_get_rowbytes(r->png, r->info) != size_t(width) * 4) return png_reader_free(r);
    frame_allocate(out, width, height);
    r->rows = static_cast<png_bytep*>(std::calloc(height, sizeof(png_bytep)));
    if (r->rows == nullptr) return png_reader_free(r);
    for (uint32_t y = 0; y < height; y++) r->rows[y] = reinterpret_cast<png_bytep>(&out->pixels[size_t(y) * width]);
    png_read_image(r->png, r->rows);
    png_reader_free(r);
    return true;
}

static bool png_encode(const uint32_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>* out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGRA;
    // One pass into room for the largest stream the image can make; the
    // pages the writer does not reach are never touched.
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t(size)]);
    if (!buffer) return false;
    bool ok = png_image_write_to_memory(&image, buffer.get(), &size, 0, pixels, 0, nullptr) != 0;
    if (ok) out->assign(buffer.get(), buffer.get() + size);
    png_image_free(&image);
    return ok;
}

// ---- JPEG ------------------------------------------------------------------------------------

// The library's warnings are silent, and it makes up zeros for a scan whose
// data stops at a marker before its end, so that something shows. A scan cut
// by a restart marker lost data inside a corrupt segment and decodes on from
// the marker, as viewers show it. A scan cut by any other marker (the next
// scan's tables or header, the file's end marker, or the end marker the
// library makes up where the bytes run out) lacks the rest of its data: the
// file was cut short or made of parts that do not fit, and fails. A file that
// lacks only its end marker, or whose last scans are missing, still decodes.
struct JpegErrors {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

[[noreturn]] static void jpeg_fail(j_common_ptr info) {
    longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}
static void jpeg_no_message(j_common_ptr) {}

static void jpeg_warning(j_common_ptr info, int level) {
    if (level >= 0 || !info->is_decompressor || info->err->msg_code != JWRN_HIT_MARKER) return;
    int marker = reinterpret_cast<j_decompress_ptr>(info)->unread_marker;
    if (marker < JPEG_RST0 || marker > JPEG_RST0 + 7) jpeg_fail(info);
}

static void jpeg_errors_init(JpegErrors* errors) {
    jpeg_std_error(&errors->manager);
    errors->manager.error_exit = jpeg_fail;
    errors->manager.output_message = jpeg_no_message;
    errors->manager.emit_message = jpeg_warning;
}

// C, M, Y, K bytes (in memory order) to pixel words, in place. Files with an
// Adobe marker store the channels inverted (255 = no ink).
static void jpeg_cmyk_to_pixels(DecodedImage* image, bool inverted) {
    for (uint32_t& p : image->pixels) {
        uint8_t ink[4];
        std::memcpy(ink, &p, 4);
        if (!inverted)
            for (uint8_t& v : ink) v = uint8_t(255 - v);
        uint32_t k = ink[3];
        p = pixel_make((ink[0] * k + 127) / 255, (ink[1] * k + 127) / 255, (ink[2] * k + 127) / 255, 255);
    }
}

// Every scan of a progressive file passes over all the blocks of its
// components, and a scan that refines nothing can take a few bytes: a small
// file of thousands of scans would take minutes. Real files have about ten;
// a file of more than this many fails.
constexpr int JPEG_SCANS_MAX = 500;

static void jpeg_scan_limit(j_common_ptr info) {
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > JPEG_SCANS_MAX)
        jpeg_fail(info);
}

// A camera keeps its sensor's rows as they were and tells in the Exif
// orientation tag how to turn them: 1 as stored, 2 mirrored left to right,
// 3 turned half round, 4 mirrored top to bottom, 5 mirrored across the
// diagonal from the top left, 6 turned a quarter clockwise, 7 mirrored
// across the other diagonal, 8 turned a quarter anticlockwise. The image is
// given upright, as viewers show it; 5 to 8 swap its width and height.
constexpr uint16_t EXIF_ORIENTATION_TAG = 0x0112;
constexpr uint16_t TIFF_SHORT = 3;

// The orientation that an Exif block's TIFF structure (after its six-byte
// head) names in its first directory, or 1 when it names none or is cut
// short.
static int exif_orientation(const uint8_t* tiff, size_t size) {
    if (size < 8) return 1;
    bool big = tiff[0] == 'M' && tiff[1] == 'M';
    if (!big && !(tiff[0] == 'I' && tiff[1] == 'I')) return 1;
    auto u16 = [&](size_t at) {
        return uint16_t(big ? tiff[at] << 8 | tiff[at + 1] : tiff[at + 1] << 8 | tiff[at]);
    };
    auto u32 = [&](size_t at) {
        return big ? uint32_t(u16(at)) << 16 | u16(at + 2) : uint32_t(u16(at + 2)) << 16 | u16(at);
    };
    if (u16(2) != 42) return 1;
    size_t ifd = u32(4);
    if (ifd > size - 2) return 1;
    uint32_t entries = u16(ifd);
    for (uint32_t i = 0; i < entries; i++) {
        size_t entry = ifd + 2 + size_t(i) * 12;
        if (entry + 12 > size) return 1;
        if (u16(entry) != EXIF_ORIENTATION_TAG) continue;
        uint16_t value = u16(entry + 8);
        if (u16(entry + 2) != TIFF_SHORT || u32(entry + 4) < 1 || value < 1 || value > 8) return 1;
        return value;
    }
    return 1;
}

// The orientation of the first Exif block (an APP1 marker that starts with
// "Exif" and two zeros) among the saved markers.
static int jpeg_orientation(j_decompress_ptr info) {
    static const uint8_t EXIF_HEAD[6] = {'E', 'x', 'i', 'f', 0, 0};
    for (jpeg_saved_marker_ptr m = info->marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, EXIF_HEAD, 6) == 0)
            return exif_orientation(m->data + 6, m->data_length - 6);
    return 1;
}

// Turns the decoded pixels upright for the orientation (see above). The
// stored pixel that shows at x, y is at start + x * across + y * down (in
// pixels), start being one of the stored corners.
static void frame_orient(DecodedImage* image, int orientation) {
    if (orientation <= 1 || orientation > 8) return;
    const ptrdiff_t w = image->width, h = image->height;
    const ptrdiff_t last_row = (h - 1) * w, last_column = w - 1;
    struct Walk {
        ptrdiff_t start, across, down;
    };
    const Walk walks[9] = {
        {},
        {0, 1, w},                          // 1
        {last_column, -1, w},               // 2
        {last_row + last_column, -1, -w},   // 3
        {last_row, 1, -w},                  // 4
        {0, w, 1},                          // 5
        {last_row, -w, 1},                  // 6
        {last_row + last_column, -w, -1},   // 7
        {last_column, w, -1},               // 8
    };
    const Walk walk = walks[orientation];
    const bool swapped = orientation >= 5;
    const uint32_t out_w = uint32_t(swapped ? h : w), out_h = uint32_t(swapped ? w : h);
    UnfilledVector<uint32_t> turned;
    turned.resize(image->pixels.size());
    const uint32_t* from = image->pixels.data();
    for (uint32_t y = 0; y < out_h; y++) {
        uint32_t* row = &turned[size_t(y) * out_w];
        const uint32_t* at = from + walk.start + ptrdiff_t(y) * walk.down;
        for (uint32_t x = 0; x < out_w; x++, at += walk.across) row[x] = *at;
    }
    image->pixels.swap(turned);
    image->width = out_w;
    image->height = out_h;
}

struct JpegReader {
    jpeg_decompress_struct info;
    JpegErrors errors;
    jpeg_progress_mgr progress;
};

static bool jpeg_decode(const uint8_t* bytes, size_t length, DecodedImage* out) {
    JpegReader* r = static_cast<JpegReader*>(std::calloc(1, sizeof(JpegReader)));
    if (r == nullptr) return false;
    r->info.err = &r->errors.manager;
    jpeg_errors_init(&r->errors);
    if (setjmp(r->errors.jump)) {
        jpeg_destroy_decompress(&r->info);
        std::free(r);
        return false;
    }
    jpeg_create_decompress(&r->info);
    r->progress.progress_monitor = jpeg_scan_limit;
    r->info.progress = &r->progress;
    jpeg_mem_src(&r->info, bytes, static_cast<unsigned long>(length));
    jpeg_save_markers(&r->info, JPEG_APP0 + 1, 0xFFFF);
    if (jpeg_read_header(&r->info, TRUE) != JPEG_HEADER_OK ||
        !frame_size_ok(r->info.image_width, r->info.image_height)) {
        jpeg_destroy_decompress(&r->info);
        std::free(r);
        return false;
    }
    // Four-channel files come out as C, M, Y, K bytes and are converted here;
    // everything else the library turns into B, G, R, A itself.
    bool cmyk = r->info.jpeg_color_space == JCS_CMYK || r->info.jpeg_color_space == JCS_YCCK;
    r->info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&r->info);
    if (r->info.output_width != r->info.image_width || r->info.output_height != r->info.image_height ||
        r->info.output_components != 4) {
        jpeg_destroy_decompress(&r->info);
        std::free(r);
        return false;
    }
    frame_allocate(out, r->info.output_width, r->info.output_height);
    while (r->info.output_scanline < r->info.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(&out->pixels[size_t(r->info.output_scanline) * out->width]);
        jpeg_read_scanlines(&r->info, &row, 1);
    }
    if (cmyk) jpeg_cmyk_to_pixels(out, r->info.saw_Adobe_marker);
    int orientation = jpeg_orientation(&r->info);
    jpeg_finish_decompress(&r->info);
    jpeg_destroy_decompress(&r->info);
    std::free(r);
    frame_orient(out, orientation);
    return true;
}

struct JpegWriter {
    jpeg_compress_struct info;
    JpegErrors errors;
    unsigned char* buffer;  // made by the library's memory destination
    unsigned long size;
};

constexpr int JPEG_QUALITY = 90;

static bool jpeg_encode(const uint32_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>* out) {
    JpegWriter* w = static_cast<JpegWriter*>(std::calloc(1, sizeof(JpegWriter)));
    if (w == nullptr) return false;
    w->info.err = &w->errors.manager;
    jpeg_errors_init(&w->errors);
    if (setjmp(w->errors.jump)) {
        jpeg_destroy_compress(&w->info);
        std::free(w->buffer);
        std::free(w);
        return false;
    }
    jpeg_create_compress(&w->info);
    jpeg_mem_dest(&w->info, &w->buffer, &w->size);
    w->info.image_width = width;
    w->info.image_height = height;
    w->info.input_components = 4;
    w->info.in_color_space = JCS_EXT_BGRA;
    jpeg_set_defaults(&w->info);
    jpeg_set_quality(&w->info, JPEG_QUALITY, TRUE);
    jpeg_start_compress(&w->info, TRUE);
    while (w->info.next_scanline < height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(pixels + size_t(w->info.next_scanline) * width));
        jpeg_write_scanlines(&w->info, &row, 1);
    }
    jpeg_finish_compress(&w->info);
    jpeg_destroy_compress(&w->info);
    out->assign(w->buffer, w->buffer + w->size);
    std::free(w->buffer);
    std::free(w);
    return true;
}

// ---- GIF -------------------------------------------------------------------------------------
// The first image of the stream at its own size; a transparent colour index of
// the graphics control block before it gives alpha 0.

struct GifSource {
    const uint8_t* bytes;
    size_t length;
    size_t at;
};

static int gif_read(GifFileType* gif, GifByteType* buffer, int count) {
    GifSource* s = static_cast<GifSource*>(gif->UserData);
    size_t n = std::min(size_t(count < 0 ? 0 : count), s->length - s->at);
    std::memcpy(buffer, s->bytes + s->at, n);
    s->at += n;
    return int(n);
}

static bool gif_read_frame(GifFileType* gif, int transparent, DecodedImage* out) {
    const GifImageDesc& desc = gif->Image;
    if (!frame_size_ok(uint64_t(std::max(desc.Width, 0)), uint64_t(std::max(desc.Height, 0)))) return false;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) return false;
    uint32_t width = uint32_t(desc.Width), height = uint32_t(desc.Height);
    UnfilledVector<GifByteType> indexes(size_t(width) * height);
    if (desc.Interlace) {
        static const uint32_t starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; pass++)
            for (uint32_t y = starts[pass]; y < height; y += steps[pass])
                if (DGifGetLine(gif, &indexes[size_t(y) * width], int(width)) == GIF_ERROR) return false;
    } else {
        for (uint32_t y = 0; y < height; y++)
            if (DGifGetLine(gif, &indexes[size_t(y) * width], int(width)) == GIF_ERROR) return false;
    }
    frame_allocate(out, width, height);
    for (size_t i = 0; i < indexes.size(); i++) {
        int index = indexes[i];
        if (index == transparent) {
            out->pixels[i] = 0;
        } else if (index < map->ColorCount) {
            const GifColorType& c = map->Colors[index];
            out->pixels[i] = pixel_make(c.Red, c.Green, c.Blue, 255);
        } else {
            out->pixels[i] = PIXEL_OPAQUE;
        }
    }
    return true;
}

static bool gif_decode(const uint8_t* bytes, size_t length, DecodedImage* out) {
    GifSource source{bytes, length, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, gif_read, &error);
    if (gif == nullptr) return false;
    int transparent = -1;
    bool ok = false;
    for (bool done = false; !done;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
            // A graphics control block: length 4, flags, delay (2 bytes), index.
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4)
                transparent = (block[1] & 1) ? block[4] : -1;
            bool failed = false;
            while (block != nullptr && !failed) failed = DGifGetExtensionNext(gif, &block) == GIF_ERROR;
            if (failed) break;
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) break;
            ok = gif_read_frame(gif, transparent, out);
            done = true;
        } else if (type == TERMINATE_RECORD_TYPE) {
            done = true;
        }
    }
    DGifCloseFile(gif, &error);
    return ok;
}

static int gif_write(GifFileType* gif, const GifByteType* bytes, int count) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + count);
    return count;
}

// Pixels with alpha below half are transparent in a GIF.
static bool gif_transparent_q(uint32_t pixel) { return (pixel >> 24) < 128; }

// Palette indexes of the pixels: the exact colours when they fit the palette,
// else giflib's median-cut quantisation. The transparent index, when used, is
// the palette's last entry.
static bool gif_palette(const uint32_t* pixels, size_t count, bool transparency, GifColorType* colours,
                        std::vector<GifByteType>* indexes) {
    int room = transparency ? 255 : 256;
    std::unordered_map<uint32_t, int> seen;
    indexes->resize(count);
    for (size_t i = 0; i < count && int(seen.size()) <= room; i++) {
        if (transparency && gif_transparent_q(pixels[i])) continue;
        uint32_t rgb = pixels[i] & 0xFFFFFF;
        auto found = seen.find(rgb);
        int index = found != seen.end() ? found->second : int(seen.size());
        if (found == seen.end()) {
            seen.emplace(rgb, index);
            if (index < room) colours[index] = {GifByteType(rgb >> 16), GifByteType(rgb >> 8), GifByteType(rgb)};
        }
        (*indexes)[i] = GifByteType(index);
    }
    if (int(seen.size()) > room) {
        std::vector<GifByteType> red(count), green(count), blue(count);
        for (size_t i = 0; i < count; i++) {
            red[i] = GifByteType(pixels[i] >> 16);
            green[i] = GifByteType(pixels[i] >> 8);
            blue[i] = GifByteType(pixels[i]);
        }
        int size = room;
        if (count > 0xFFFFFFFFu ||
            GifQuantizeBuffer(unsigned(count), 1, &size, red.data(), green.data(), blue.data(), indexes->data(),
                              colours) == GIF_ERROR)
            return false;
    }
    if (transparency) {
        colours[255] = {0, 0, 0};
        for (size_t i = 0; i < count; i++)
            if (gif_transparent_q(pixels[i])) (*indexes)[i] = 255;
    }
    return true;
}

static bool gif_encode(const uint32_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>* out) {
    size_t count = size_t(width) * height;
    bool transparency = std::any_of(pixels, pixels + count, gif_transparent_q);
    GifColorType colours[256] = {};
    std::vector<GifByteType> indexes;
    if (!gif_palette(pixels, count, transparency, colours, &indexes)) return false;
    ColorMapObject* map = GifMakeMapObject(256, colours);
    if (map == nullptr) return false;
    out->clear();
    int error = 0;
    GifFileType* gif = EGifOpen(out, gif_write, &error);
    if (gif == nullptr) {
        GifFreeMapObject(map);
        return false;
    }
    EGifSetGifVersion(gif, transparency);
    bool ok = EGifPutScreenDesc(gif, int(width), int(height), 8, 0, map) != GIF_ERROR;
    GifFreeMapObject(map);
    if (ok && transparency) {
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, 255};
        GifByteType block[4];
        EGifGCBToExtension(&control, block);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block) != GIF_ERROR;
    }
    ok = ok && EGifPutImageDesc(gif, 0, 0, int(width), int(height), false, nullptr) != GIF_ERROR;
    for (uint32_t y = 0; ok && y < height; y++)
        ok = EGifPutLine(gif, &indexes[size_t(y) * width], int(width)) != GIF_ERROR;
    if (EGifCloseFile(gif, &error) == GIF_ERROR) ok = false;
    if (!ok) out->clear();
    return ok;
}

// ---- TIFF ------------------------------------------------------------------------------------
// A file in memory behind libtiff's client procedures. RGB, CMYK and grey
// images of 8 or 16 bits, with or without alpha, are read sample by sample
// (tiff_read_direct); every other layout goes through libtiff's RGBA reader.

// The largest block libtiff, or the reader for one of its tiles, may allocate.
constexpr uint64_t TIFF_ALLOCATION_MAX = IMAGE_DECODE_PIXELS_MAX * 4;

struct TiffFile {
    const uint8_t* bytes;        // reading
    std::vector<uint8_t>* data;  // writing
    uint64_t length;
    uint64_t at;
    // A read reached past the end. libtiff reads exactly what a directory
    // entry or a strip claims; it fails a short strip itself but ignores a
    // short entry, so a cut palette would read as grey, yet the file is cut.
    bool cut_short;
};

static tmsize_t tiff_read(thandle_t handle, void* buffer, tmsize_t count) {
    TiffFile* f = static_cast<TiffFile*>(handle);
    const uint8_t* bytes = f->data ? f->data->data() : f->bytes;
    if (count < 0) return 0;
    if (f->at >= f->length) {
        if (count > 0) f->cut_short = true;
        return 0;
    }
    uint64_t n = std::min(uint64_t(count), f->length - f->at);
    if (n < uint64_t(count)) f->cut_short = true;
    std::memcpy(buffer, bytes + f->at, size_t(n));
    f->at += n;
    return tmsize_t(n);
}

static tmsize_t tiff_write(thandle_t handle, void* buffer, tmsize_t count) {
    TiffFile* f = static_cast<TiffFile*>(handle);
    if (f->data == nullptr || count < 0) return -1;
    uint64_t end = f->at + uint64_t(count);
    if (end > f->data->size()) f->data->resize(size_t(end));
    std::memcpy(f->data->data() + f->at, buffer, size_t(count));
    f->at = end;
    f->length = std::max(f->length, end);
    return count;
}

static toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
    TiffFile* f = static_cast<TiffFile*>(handle);
    uint64_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->length : 0;
    f->at = base + offset;
    return f->at;
}

static int tiff_close(thandle_t) { return 0; }
static toff_t tiff_size(thandle_t handle) { return static_cast<TiffFile*>(handle)->length; }
static int tiff_map(thandle_t, void**, toff_t*) { return 0; }
static void tiff_unmap(thandle_t, void*, toff_t) {}
static int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

static TIFF* tiff_open(TiffFile* file, const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_quiet, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(TIFF_ALLOCATION_MAX));
    TIFF* tiff = TIFFClientOpenExt("memory", mode, file, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                   tiff_map, tiff_unmap, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

// The sample layouts read directly, without libtiff's RGBA reader: RGB, CMYK
// or grey (zero is black) of unsigned 8- or 16-bit samples, optionally
// followed by an alpha sample, stored in strips or tiles, with the samples of
// a pixel together or in planes. The RGBA reader multiplies colour by an
// unassociated alpha and keeps 8 bits, so dividing it out again loses the
// colour of nearly transparent pixels; read directly, every sample keeps its
// value (an associated alpha divided out at the samples' own precision, and
// 16-bit samples rounded to 8 bits).
struct TiffLayout {
    uint32_t samples;  // samples per pixel: the colour samples, then alpha when present
    uint32_t colour;   // colour samples: 1 (grey), 3 (RGB) or 4 (CMYK)
    bool alpha;
    bool associated;   // colour samples are multiplied by alpha
    bool wide;         // 16 bits per sample
    bool planes;       // one plane per sample
};

static bool tiff_layout(TIFF* tiff, TiffLayout* layout) {
    uint16_t bits = 0, samples = 0, planar = 0, photometric = 0, extra_count = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    if ((bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT) return false;
    uint16_t inks = INKSET_CMYK;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
    if (photometric == PHOTOMETRIC_RGB) layout->colour = 3;
    else if (photometric == PHOTOMETRIC_MINISBLACK) layout->colour = 1;
    else if (photometric == PHOTOMETRIC_SEPARATED && inks == INKSET_CMYK) layout->colour = 4;
    else return false;
    layout->alpha = samples == layout->colour + 1 && extra_count == 1 && extra != nullptr &&
                    (extra[0] == EXTRASAMPLE_UNASSALPHA || extra[0] == EXTRASAMPLE_ASSOCALPHA);
    layout->associated = layout->alpha && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    if (samples != layout->colour && !layout->alpha) return false;
    layout->samples = samples;
    layout->wide = bits == 16;
    layout->planes = planar == PLANARCONFIG_SEPARATE;
    return layout->planes || planar == PLANARCONFIG_CONTIG;
}

// Copies count pixels' samples of a decoded row into the image's samples,
// starting at the pixel's sample first: from holds whole pixels, or (planes)
// one sample of each pixel.
static void tiff_samples_copy(const uint8_t* from, const TiffLayout& layout, uint32_t count, uint8_t* to,
                              uint32_t first) {
    size_t size = layout.wide ? 2 : 1;
    size_t pixel = layout.samples * size;
    if (!layout.planes) {
        std::memcpy(to, from, count * pixel);
        return;
    }
    for (uint32_t i = 0; i < count; i++) std::memcpy(to + i * pixel + first * size, from + i * size, size);
}

// Every sample of the image as libtiff decodes it (16-bit samples in the
// host's order), pixel after pixel, row after row.
static bool tiff_read_samples(TIFF* tiff, const TiffLayout& layout, uint32_t width, uint32_t height,
                              UnfilledVector<uint8_t>* samples) {
    uint64_t sample_bytes = layout.wide ? 2 : 1;
    uint64_t pixel_bytes = layout.samples * sample_bytes;
    samples->clear();
    samples->resize(size_t(uint64_t(width) * height * pixel_bytes));
    uint32_t planes = layout.planes ? layout.samples : 1;
    uint32_t per_pixel = layout.planes ? 1 : layout.samples;
    if (!TIFFIsTiled(tiff)) {
        uint64_t size = uint64_t(TIFFScanlineSize64(tiff));
        if (size < uint64_t(width) * per_pixel * sample_bytes) return false;
        std::vector<uint8_t> line(static_cast<size_t>(size));
        // Plane after plane, each from its first row: a strip may only be
        // decoded from its start, so rows are read in order.
        for (uint32_t p = 0; p < planes; p++)
            for (uint32_t y = 0; y < height; y++) {
                if (TIFFReadScanline(tiff, line.data(), y, uint16_t(p)) < 0) return false;
                tiff_samples_copy(line.data(), layout, width, samples->data() + y * width * pixel_bytes, p);
            }
        return true;
    }
    uint32_t tile_width = 0, tile_height = 0;
    if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_width) || !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_height) ||
        tile_width == 0 || tile_height == 0)
        return false;
    // A tile is held whole; one larger than libtiff may allocate is refused.
    uint64_t size = uint64_t(TIFFTileSize64(tiff));
    if (size < uint64_t(tile_width) * tile_height * per_pixel * sample_bytes || size > TIFF_ALLOCATION_MAX)
        return false;
    std::vector<uint8_t> tile(static_cast<size_t>(size));
    for (uint32_t ty = 0; ty < height; ty += tile_height)
        for (uint32_t tx = 0; tx < width; tx += tile_width)
            for (uint32_t p = 0; p < planes; p++) {
                if (TIFFReadTile(tiff, tile.data(), tx, ty, 0, uint16_t(p)) < 0) return false;
                uint32_t columns = std::min(tile_width, width - tx), rows = std::min(tile_height, height - ty);
                uint64_t tile_row = uint64_t(tile_width) * per_pixel * sample_bytes;
                for (uint32_t r = 0; r < rows; r++)
                    tiff_samples_copy(tile.data() + r * tile_row, layout, columns,
                                      samples->data() + (uint64_t(ty + r) * width + tx) * pixel_bytes, p);
            }
    return true;
}

// Turns the pixels as stored (row 0 first, each row from its column 0) into
// rows from the top left of the picture as the orientation tag shows it. Tags
// 5 to 8 store the picture's columns as rows: the picture is as wide as the
// stored rows are many, and as high as they are long.
static void tiff_orient(DecodedImage* out, uint16_t orientation) {
    uint32_t width = out->width, height = out->height;
    if (orientation <= ORIENTATION_BOTLEFT) {
        auto row = [&](uint32_t y) { return out->pixels.begin() + ptrdiff_t(size_t(y) * width); };
        if (orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_BOTRIGHT)
            for (uint32_t y = 0; y < height / 2; y++) std::swap_ranges(row(y), row(y + 1), row(height - 1 - y));
        if (orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT)
            for (uint32_t y = 0; y < height; y++) std::reverse(row(y), row(y + 1));
        return;
    }
    // Stored row r is the picture's column r from the left, or from the right
    // (RIGHTTOP, RIGHTBOT); stored column c is its row c from the top, or from
    // the bottom (RIGHTBOT, LEFTBOT). Squares of 64 pixels keep both sides in
    // the cache.
    bool from_right = orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_RIGHTBOT;
    bool from_bottom = orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;
    constexpr uint32_t SQUARE = 64;
    UnfilledVector<uint32_t> shown(out->pixels.size());
    for (uint32_t r0 = 0; r0 < height; r0 += SQUARE)
        for (uint32_t c0 = 0; c0 < width; c0 += SQUARE)
            for (uint32_t r = r0; r < std::min(height, r0 + SQUARE); r++) {
                uint32_t x = from_right ? height - 1 - r : r;
                for (uint32_t c = c0; c < std::min(width, c0 + SQUARE); c++) {
                    uint32_t y = from_bottom ? width - 1 - c : c;
                    shown[size_t(y) * height + x] = out->pixels[size_t(r) * width + c];
                }
            }
    out->pixels.swap(shown);
    out->width = height;
    out->height = width;
}

static bool tiff_read_direct(TIFF* tiff, DecodedImage* out) {
    TiffLayout layout;
    if (!tiff_layout(tiff, &layout)) return false;
    UnfilledVector<uint8_t> samples;
    if (!tiff_read_samples(tiff, layout, out->width, out->height, &samples)) return false;
    uint16_t s[5];  // the samples of one pixel
    const uint8_t* at = samples.data();
    uint32_t full = layout.wide ? 65535 : 255;
    auto byte = [&](uint64_t v) { return uint32_t((v * 255 + full / 2) / full); };
    // A CMYK colour channel is what the ink and the black leave of the paper.
    auto ink = [&](uint16_t c, uint16_t k) { return byte(uint64_t(full - c) * (full - k) / full); };
    for (size_t i = 0; i < out->pixels.size(); i++) {
        for (uint32_t k = 0; k < layout.samples; k++) {
            if (layout.wide) std::memcpy(&s[k], at, 2);
            else s[k] = *at;
            at += layout.wide ? 2 : 1;
        }
        uint32_t a = layout.alpha ? s[layout.colour] : full;
        if (layout.associated && a != 0)
            for (uint32_t c = 0; c < layout.colour; c++)
                s[c] = uint16_t(std::min<uint32_t>(full, (uint32_t(s[c]) * full + a / 2) / a));
        uint32_t r, g, b;
        if (layout.colour == 4) {
            r = ink(s[0], s[3]);
            g = ink(s[1], s[3]);
            b = ink(s[2], s[3]);
        } else {
            r = byte(s[0]);
            g = layout.colour == 3 ? byte(s[1]) : r;
            b = layout.colour == 3 ? byte(s[2]) : r;
        }
        out->pixels[i] = pixel_make(r, g, b, byte(a));
    }
    return true;
}

static uint32_t unassociate(uint32_t channel, uint32_t alpha) {
    return std::min<uint32_t>(255, (channel * 255 + alpha / 2) / alpha);
}

// Asking for the file's own orientation makes libtiff flip nothing: the
// raster comes out as stored, as tiff_read_direct gives it. A strip or tile
// that cannot be read stops the reader, as it stops tiff_read_direct: left
// to go on, it fills that part from whatever its buffer held before.
static bool tiff_read_rgba(TIFF* tiff, uint16_t orientation, DecodedImage* out) {
    UnfilledVector<uint32_t> raster(out->pixels.size());
    if (!TIFFReadRGBAImageOriented(tiff, out->width, out->height, raster.data(), orientation, 1)) return false;
    for (size_t i = 0; i < raster.size(); i++) {
        uint32_t p = raster[i];
        uint32_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p), a = TIFFGetA(p);
        if (a != 0 && a != 255) {
            r = unassociate(r, a);
            g = unassociate(g, a);
            b = unassociate(b, a);
        }
        out->pixels[i] = pixel_make(r, g, b, a);
    }
    return true;
}

static bool tiff_decode(const uint8_t* bytes, size_t length, DecodedImage* out) {
    TiffFile file{bytes, nullptr, length, 0, false};
    TIFF* tiff = tiff_open(&file, "rm");
    if (tiff == nullptr) return false;
    uint32_t width = 0, height = 0;
    bool ok = !file.cut_short && TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) && TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) &&
              frame_size_ok(width, height);
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) orientation = ORIENTATION_TOPLEFT;
    if (ok) {
        frame_allocate(out, width, height);
        ok = tiff_read_direct(tiff, out);
        if (!ok) {
            frame_allocate(out, width, height);
            ok = tiff_read_rgba(tiff, orientation, out);
        }
    }
    if (ok && !file.cut_short) tiff_orient(out, orientation);
    TIFFClose(tiff);
    return ok && !file.cut_short;
}

static bool tiff_encode(const uint32_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>* out) {
    out->clear();
    TiffFile file{nullptr, out, 0, 0, false};
    TIFF* tiff = tiff_open(&file, "w");
    if (tiff == nullptr) return false;
    uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION,
                 TIFFIsCODECConfigured(COMPRESSION_LZW) ? COMPRESSION_LZW : COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    std::vector<uint8_t> line(size_t(width) * 4);
    bool ok = true;
    for (uint32_t y = 0; ok && y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            uint32_t p = pixels[size_t(y) * width + x];
            uint8_t* q = &line[size_t(x) * 4];
            q[0] = uint8_t(p >> 16);
            q[1] = uint8_t(p >> 8);
            q[2] = uint8_t(p);
            q[3] = uint8_t(p >> 24);
        }
        ok = TIFFWriteScanline(tiff, line.data(), y, 0) >= 0;
    }
    ok = TIFFFlush(tiff) == 1 && ok;
    TIFFClose(tiff);
    if (!ok) out->clear();
    return ok;
}

} // namespace kel

extern "C" bool kel_codec_decode(int32_t container, const uint8_t* bytes, size_t length, kel::DecodedImage* out) {
    using namespace kel;
    switch (container) {
    case CONTAINER_PNG: return png_decode(bytes, length, out);
    case CONTAINER_JPEG: return jpeg_decode(bytes, length, out);
    case CONTAINER_GIF: return gif_decode(bytes, length, out);
    case CONTAINER_TIFF: return tiff_decode(bytes, length, out);
    default: return false;
    }
}

extern "C" bool kel_codec_encode(int32_t container, const uint32_t* pixels, uint32_t width, uint32_t height,
                                 std::vector<uint8_t>* out) {
    using namespace kel;
    switch (container) {
    case CONTAINER_PNG: return png_encode(pixels, width, height, out);
    case CONTAINER_GIF: return gif_encode(pixels, width, height, out);
    case CONTAINER_JPEG: return jpeg_encode(pixels, width, height, out);
    case CONTAINER_TIFF: return tiff_encode(pixels, width, height, out);
    default: return false;
    }
}
