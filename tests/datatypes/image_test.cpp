// The image codecs on outside input (truncated, corrupted and oversized
// files, BMP layouts our writer never makes, interlaced GIFs) and the image!
// entry points the language cannot reach directly.
#include "tests/natives/natives_fixture.hpp"
#include "datatypes/image.hpp"
#include "io/image_codecs.hpp"
#include "io/image_files.hpp"
#include "natives/checksum.hpp"

#include <gif_lib.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace kel;
using namespace kel::testing;

namespace {

using Bytes = std::vector<uint8_t>;

// A small image with distinct colours and some alpha.
std::vector<uint32_t> sample_pixels(uint32_t width, uint32_t height) {
    std::vector<uint32_t> p(size_t(width) * height);
    for (size_t i = 0; i < p.size(); i++)
        p[i] = uint32_t((i % 3 == 0 ? 0x80 : 0xFF)) << 24 | uint32_t(i * 37 & 0xFF) << 16 |
               uint32_t(i * 11 & 0xFF) << 8 | uint32_t(255 - i);
    return p;
}

Bytes encoded(int32_t container, uint32_t width = 5, uint32_t height = 3) {
    std::vector<uint32_t> pixels = sample_pixels(width, height);
    Bytes out;
    EXPECT_TRUE(image_encode_memory(pixels.data(), width, height, container, &out)) << container;
    return out;
}

bool decodes(const Bytes& bytes, DecodedImage* out) { return image_decode_memory(bytes.data(), bytes.size(), out); }

std::vector<uint32_t> pixels_of(const DecodedImage& image) { return {image.pixels.begin(), image.pixels.end()}; }

void put_le16(Bytes* b, size_t at, uint32_t v) {
    (*b)[at] = uint8_t(v);
    (*b)[at + 1] = uint8_t(v >> 8);
}
void put_le32(Bytes* b, size_t at, uint32_t v) {
    put_le16(b, at, v & 0xFFFF);
    put_le16(b, at + 2, v >> 16);
}

TEST(ImageCodecs, LosslessFormatsKeepEveryPixelAndAlpha) {
    for (int32_t container : {CONTAINER_PNG, CONTAINER_BMP, CONTAINER_TIFF}) {
        Bytes file = encoded(container, 7, 4);
        DecodedImage image;
        ASSERT_TRUE(decodes(file, &image)) << container;
        EXPECT_EQ(image.width, 7u);
        EXPECT_EQ(image.height, 4u);
        EXPECT_EQ(pixels_of(image), sample_pixels(7, 4)) << container;
    }
}

TEST(ImageCodecs, EveryTruncationAndCorruptionFailsCleanly) {
    // Run under the sanitizers: no prefix or flipped byte may read out of
    // bounds; what decodes has the size it claims.
    for (int32_t container : {CONTAINER_PNG, CONTAINER_BMP, CONTAINER_TIFF, CONTAINER_GIF, CONTAINER_JPEG}) {
        Bytes file = encoded(container, 9, 6);
        for (size_t n = 0; n < file.size(); n++) {
            Bytes cut(file.begin(), file.begin() + n);
            DecodedImage image;
            if (decodes(cut, &image)) {
                EXPECT_EQ(image.pixels.size(), size_t(image.width) * image.height);
            }
        }
        for (size_t at = 0; at < file.size(); at++) {
            Bytes bad = file;
            bad[at] ^= 0xA5;
            DecodedImage image;
            if (decodes(bad, &image)) {
                EXPECT_EQ(image.pixels.size(), size_t(image.width) * image.height);
            }
        }
    }
}

TEST(ImageCodecs, AbsurdDimensionsAreRefusedBeforeDecoding) {
    DecodedImage image;
    // BMP: 65535 x 65535 claimed by a 60-byte file.
    Bytes bmp = encoded(CONTAINER_BMP, 1, 1);
    put_le32(&bmp, 18, 65535);
    put_le32(&bmp, 22, 65535);
    EXPECT_FALSE(decodes(bmp, &image));
    // A negative width, and a height of -2^31 that has no positive counterpart.
    bmp = encoded(CONTAINER_BMP, 1, 1);
    put_le32(&bmp, 18, uint32_t(-4));
    EXPECT_FALSE(decodes(bmp, &image));
    bmp = encoded(CONTAINER_BMP, 1, 1);
    put_le32(&bmp, 22, 0x80000000u);
    EXPECT_FALSE(decodes(bmp, &image));

    // GIF: the logical screen and the frame claim 65535 x 65535.
    Bytes gif = encoded(CONTAINER_GIF, 1, 1);
    put_le16(&gif, 6, 65535);
    put_le16(&gif, 8, 65535);
    size_t descriptor = 0;
    for (size_t i = 13 + 3 * 256; i < gif.size(); i++)
        if (gif[i] == 0x2C) { descriptor = i; break; }
    ASSERT_NE(descriptor, 0u);
    put_le16(&gif, descriptor + 5, 65535);
    put_le16(&gif, descriptor + 7, 65535);
    EXPECT_FALSE(decodes(gif, &image));

    // JPEG: the frame header claims 65000 x 65000.
    Bytes jpeg = encoded(CONTAINER_JPEG, 8, 8);
    size_t sof = 0;
    for (size_t i = 2; i + 1 < jpeg.size(); i++)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) { sof = i; break; }
    ASSERT_NE(sof, 0u);
    jpeg[sof + 5] = 0xFD; jpeg[sof + 6] = 0xE8;  // height, big-endian
    jpeg[sof + 7] = 0xFD; jpeg[sof + 8] = 0xE8;  // width
    EXPECT_FALSE(decodes(jpeg, &image));

    // TIFF: the width and length entries of the first directory.
    Bytes tiff = encoded(CONTAINER_TIFF, 1, 1);
    uint32_t ifd = uint32_t(tiff[4]) | uint32_t(tiff[5]) << 8 | uint32_t(tiff[6]) << 16 | uint32_t(tiff[7]) << 24;
    uint32_t entries = uint32_t(tiff[ifd]) | uint32_t(tiff[ifd + 1]) << 8;
    int patched = 0;
    for (uint32_t e = 0; e < entries; e++) {
        size_t at = ifd + 2 + 12 * e;
        uint32_t tag = uint32_t(tiff[at]) | uint32_t(tiff[at + 1]) << 8;
        if (tag != 256 && tag != 257) continue;
        put_le16(&tiff, at + 2, 4);  // LONG
        put_le32(&tiff, at + 8, 60000);
        patched++;
    }
    ASSERT_EQ(patched, 2);
    EXPECT_FALSE(decodes(tiff, &image));
    EXPECT_TRUE(image.pixels.empty());
}

// A BMP file of the given DIB header, palette and rows.
Bytes bmp_file(int32_t width, int32_t height, uint16_t bits, uint32_t compression, const Bytes& palette,
               const Bytes& rows) {
    Bytes b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    put_le32(&b, 2, uint32_t(54 + palette.size() + rows.size()));
    put_le32(&b, 10, uint32_t(54 + palette.size()));
    put_le32(&b, 14, 40);
    put_le32(&b, 18, uint32_t(width));
    put_le32(&b, 22, uint32_t(height));
    put_le16(&b, 26, 1);
    put_le16(&b, 28, bits);
    put_le32(&b, 30, compression);
    b.insert(b.end(), palette.begin(), palette.end());
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

TEST(ImageCodecs, BmpLayouts) {
    struct Case {
        const char* name;
        Bytes file;
        uint32_t width, height;
        std::vector<uint32_t> pixels;
    };
    const Bytes two_colours = {0, 0, 255, 0, 255, 0, 0, 0};  // red, blue (B, G, R, 0)
    Case cases[] = {
        // Bottom-up rows padded to 4 bytes: the last row in the file is the top.
        {"24-bit", bmp_file(1, 2, 24, 0, {}, {0x01, 0x02, 0x03, 0, 0x0A, 0x0B, 0x0C, 0}), 1, 2,
         {0xFF0C0B0A, 0xFF030201}},
        // A negative height stores the rows top down.
        {"8-bit top-down", bmp_file(3, -1, 8, 0, two_colours, {1, 0, 1, 0}), 3, 1,
         {0xFF0000FF, 0xFFFF0000, 0xFF0000FF}},
        {"1-bit", bmp_file(10, 1, 1, 0, two_colours, {0xA0, 0x40, 0, 0}), 10, 1,
         {0xFF0000FF, 0xFFFF0000, 0xFF0000FF, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000,
          0xFFFF0000, 0xFF0000FF}},
        {"4-bit", bmp_file(3, 1, 4, 0, two_colours, {0x10, 0x10, 0, 0}), 3, 1,
         {0xFF0000FF, 0xFFFF0000, 0xFF0000FF}},
        // 5 bits per channel: 0x7C00 is full red.
        {"16-bit", bmp_file(2, 1, 16, 0, {}, {0x00, 0x7C, 0x1F, 0x00}), 2, 1, {0xFFFF0000, 0xFF0000FF}},
        // Fourth bytes all 0: no alpha, the pixels are opaque.
        {"32-bit without alpha", bmp_file(1, 1, 32, 0, {}, {0x01, 0x02, 0x03, 0x00}), 1, 1, {0xFF030201}},
        {"32-bit with alpha", bmp_file(1, 1, 32, 0, {}, {0x01, 0x02, 0x03, 0x40}), 1, 1, {0x40030201}},
        // Run-length: a run and a line end (bottom row), then three literal
        // indexes padded to an even byte count and the end of the bitmap;
        // pixels never reached keep colour 0.
        {"RLE8", bmp_file(4, 2, 8, 1, two_colours, {2, 1, 0, 0, 0, 3, 1, 0, 1, 0, 0, 1}), 4, 2,
         {0xFF0000FF, 0xFFFF0000, 0xFF0000FF, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF, 0xFFFF0000, 0xFFFF0000}},
        // Two nibbles used in turn, a move right by one, three literal nibbles.
        {"RLE4", bmp_file(4, 2, 4, 2, two_colours, {3, 0x10, 0, 0, 0, 2, 1, 0, 0, 3, 0x01, 0x10, 0, 1}), 4, 2,
         {0xFFFF0000, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFFFF0000, 0xFF0000FF, 0xFFFF0000}},
    };
    for (const Case& c : cases) {
        DecodedImage image;
        ASSERT_TRUE(decodes(c.file, &image)) << c.name;
        EXPECT_EQ(image.width, c.width) << c.name;
        EXPECT_EQ(image.height, c.height) << c.name;
        EXPECT_EQ(pixels_of(image), c.pixels) << c.name;
    }
    // Rows missing from the file, a palette index past the palette, and
    // run-length compression of another bit depth than its own.
    DecodedImage image;
    EXPECT_FALSE(decodes(bmp_file(1, 3, 24, 0, {}, {1, 2, 3, 0}), &image));
    ASSERT_TRUE(decodes(bmp_file(1, 1, 8, 0, two_colours, {7, 0, 0, 0}), &image));
    EXPECT_EQ(image.pixels[0], 0xFF000000u);
    EXPECT_FALSE(decodes(bmp_file(1, 1, 4, 1, two_colours, {0, 0, 0, 0}), &image));
    // Run-length data cut short keeps what it reached.
    ASSERT_TRUE(decodes(bmp_file(3, 1, 8, 1, two_colours, {2, 1, 0}), &image));
    EXPECT_EQ(pixels_of(image), (std::vector<uint32_t>{0xFF0000FF, 0xFF0000FF, 0xFFFF0000}));
}

int gif_collect(GifFileType* gif, const GifByteType* bytes, int count) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + count);
    return count;
}

TEST(ImageCodecs, InterlacedGifRowsComeOutInOrder) {
    // Eight rows of one pixel, row y in colour y, stored in the four passes.
    GifColorType colours[8];
    for (int i = 0; i < 8; i++) colours[i] = {GifByteType(i * 30), GifByteType(i), GifByteType(255 - i)};
    ColorMapObject* map = GifMakeMapObject(8, colours);
    Bytes file;
    int error = 0;
    GifFileType* gif = EGifOpen(&file, gif_collect, &error);
    ASSERT_NE(gif, nullptr);
    ASSERT_NE(EGifPutScreenDesc(gif, 1, 8, 3, 0, map), GIF_ERROR);
    ASSERT_NE(EGifPutImageDesc(gif, 0, 0, 1, 8, true, nullptr), GIF_ERROR);
    for (int row : {0, 4, 2, 6, 1, 3, 5, 7}) {
        GifPixelType index = GifPixelType(row);
        ASSERT_NE(EGifPutLine(gif, &index, 1), GIF_ERROR);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);

    DecodedImage image;
    ASSERT_TRUE(decodes(file, &image));
    ASSERT_EQ(image.height, 8u);
    for (uint32_t y = 0; y < 8; y++)
        EXPECT_EQ(image.pixels[y], 0xFF000000u | uint32_t(y * 30) << 16 | y << 8 | (255 - y)) << y;
}

// A side x side JPEG of one pixel's samples (in the colour space's order),
// as libjpeg writes it, optionally progressive.
Bytes libjpeg_file(uint32_t side, J_COLOR_SPACE space, const std::vector<uint8_t>& pixel, bool progressive) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = side;
    info.image_height = side;
    info.input_components = int(pixel.size());
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row;
    for (uint32_t x = 0; x < side; x++) row.insert(row.end(), pixel.begin(), pixel.end());
    while (info.next_scanline < side) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes file(buffer, buffer + size);
    std::free(buffer);
    return file;
}

TEST(ImageCodecs, CmykJpegBecomesRgb) {
    // A 16x16 file of the ink of pure red, stored inverted as the Adobe
    // marker the library writes says: 255 = no ink.
    Bytes file = libjpeg_file(16, JCS_CMYK, {255, 0, 0, 255}, false);

    DecodedImage image;
    ASSERT_TRUE(decodes(file, &image));
    uint32_t p = image.pixels[8 * 16 + 8];
    EXPECT_EQ(p >> 24, 255u);
    EXPECT_GT((p >> 16) & 0xFF, 240u);
    EXPECT_LT((p >> 8) & 0xFF, 16u);
    EXPECT_LT(p & 0xFF, 16u);
}

// A TIFF that libtiff writes of width x height stored pixels (0x00RRGGBB)
// with the orientation tag: 8-bit RGB, or (palette) a colour map of the
// pixels in order, one index per pixel; in one strip unless rows_per_strip.
Bytes tiff_file(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels, uint16_t orientation,
                bool palette, uint16_t compression = COMPRESSION_NONE, uint32_t rows_per_strip = 0) {
    char path[] = "/tmp/kel-tiff-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    TIFF* tiff = TIFFOpen(path, "w");
    EXPECT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, palette ? 1 : 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows_per_strip ? rows_per_strip : height);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    std::vector<uint16_t> map[3];
    for (auto& m : map) m.assign(256, 0);
    std::vector<uint8_t> row;
    for (uint32_t y = 0; y < height; y++) {
        row.clear();
        for (uint32_t x = 0; x < width; x++) {
            uint32_t p = pixels[size_t(y) * width + x];
            if (palette) {
                size_t i = (size_t(y) * width + x) % 256;
                for (int c = 0; c < 3; c++) map[c][i] = uint16_t((p >> (16 - 8 * c) & 0xFF) * 257);
                row.push_back(uint8_t(i));
            } else {
                row.insert(row.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
            }
        }
        EXPECT_GE(TIFFWriteScanline(tiff, row.data(), y, 0), 0);
    }
    if (palette) TIFFSetField(tiff, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    TIFFClose(tiff);
    Bytes file;
    if (FILE* f = std::fopen(path, "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;) file.push_back(uint8_t(c));
        std::fclose(f);
    }
    std::remove(path);
    return file;
}

TEST(ImageCodecs, TiffOrientationTurnsThePicture) {
    // Stored rows "abc" and "def"; what each orientation shows, row by row
    // (as other viewers show these files). From 5 on the stored rows are the
    // picture's columns, so the picture is 2 wide and 3 high.
    const uint32_t colours[] = {0x0A6407, 0x146407, 0x1E6407, 0x0A9607, 0x149607, 0x1E9607};
    const std::vector<uint32_t> stored(colours, colours + 6);
    const char* shown[] = {"abc/def", "cba/fed", "fed/cba", "def/abc", "ad/be/cf", "da/eb/fc", "fc/eb/da", "cf/be/ad"};
    for (bool palette : {false, true})
        for (uint16_t orientation = 1; orientation <= 8; orientation++) {
            std::string rows = shown[orientation - 1];
            std::vector<uint32_t> expected;
            for (char c : rows)
                if (c != '/') expected.push_back(0xFF000000u | colours[c - 'a']);
            DecodedImage image;
            ASSERT_TRUE(decodes(tiff_file(3, 2, stored, orientation, palette), &image)) << orientation;
            EXPECT_EQ(image.width, uint32_t(rows.find('/'))) << orientation;
            EXPECT_EQ(pixels_of(image), expected) << "orientation " << orientation << (palette ? " palette" : "");
        }
    // Larger than the squares the turn goes by: 5 shows stored row r as column r.
    std::vector<uint32_t> big(70 * 67);
    for (size_t i = 0; i < big.size(); i++) big[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
    DecodedImage image;
    ASSERT_TRUE(decodes(tiff_file(70, 67, big, ORIENTATION_LEFTTOP, false), &image));
    ASSERT_EQ(image.width, 67u);
    ASSERT_EQ(image.height, 70u);
    for (uint32_t y = 0; y < 70; y++)
        for (uint32_t x = 0; x < 67; x++)
            ASSERT_EQ(image.pixels[size_t(y) * 67 + x], 0xFF000000u | big[size_t(x) * 70 + y]) << x << "," << y;
}

TEST(ImageCodecs, JpegOfTooManyScansFails) {
    // libjpeg's progressive file has 10 scans; its last one repeated (a
    // refinement that refines nothing again) makes 500, which decode, or
    // 501, which are refused: each scan passes over the whole frame.
    Bytes file = libjpeg_file(16, JCS_RGB, {200, 10, 10}, true);
    size_t last = 0, scans = 0;
    for (size_t i = 0; i + 1 < file.size(); i++)
        if (file[i] == 0xFF && file[i + 1] == 0xDA) last = i, scans++;
    ASSERT_EQ(scans, 10u);
    Bytes scan(file.begin() + ptrdiff_t(last), file.end() - 2);  // up to the end marker
    for (size_t total : {500u, 501u}) {
        Bytes many(file.begin(), file.end() - 2);
        for (size_t n = scans; n < total; n++) many.insert(many.end(), scan.begin(), scan.end());
        many.insert(many.end(), {0xFF, 0xD9});
        DecodedImage image;
        EXPECT_EQ(decodes(many, &image), total == 500u) << total;
    }
}

TEST(ImageCodecs, TiffCutShortOrCorruptFails) {
    // Every prefix of a palette file and of an RGB file fails: libtiff
    // ignores an entry whose values lie past the end, and a palette without
    // its colour map would read as grey.
    std::vector<uint32_t> pixels(12 * 5);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = uint32_t(i * 0x2F1B07) & 0xFFFFFF;
    for (bool palette : {true, false}) {
        Bytes file = tiff_file(12, 5, pixels, ORIENTATION_TOPLEFT, palette);
        DecodedImage image;
        ASSERT_TRUE(decodes(file, &image));
        for (size_t n = 0; n < file.size(); n++) {
            Bytes cut(file.begin(), file.begin() + ptrdiff_t(n));
            EXPECT_FALSE(decodes(cut, &image)) << (palette ? "palette" : "RGB") << " cut to " << n << " bytes";
        }
    }
    // A strip of LZW codes the table does not hold yet (the strips lie
    // between the header and the directory, which libtiff writes last)
    // fails, whichever reader takes the file, rather than showing what the
    // strip before it held.
    Bytes file = tiff_file(12, 5, pixels, ORIENTATION_TOPLEFT, false, COMPRESSION_LZW, 1);
    uint32_t directory = uint32_t(file[4]) | uint32_t(file[5]) << 8 | uint32_t(file[6]) << 16 | uint32_t(file[7]) << 24;
    size_t middle = 8 + (directory - 8) / 2;
    for (size_t i = middle; i < middle + 6; i++) file[i] = 0xFF;
    DecodedImage image;
    EXPECT_FALSE(decodes(file, &image));
}

// The growth of the process's peak resident memory, in megabytes, while the
// bytes are decoded (the peak is reset first); -1 when /proc cannot tell.
long decode_peak_growth_mb(const Bytes& file, bool* decoded) {
    auto resident_kb = [](const char* field) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
        return -1L;
    };
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = resident_kb("VmRSS:");
    DecodedImage image;
    *decoded = decodes(file, &image);
    long peak = resident_kb("VmHWM:");
    return before < 0 || peak < 0 ? -1 : (peak - before) / 1024;
}

// The address sanitizer writes a shadow of an eighth of every allocation as
// it is made: 32 MB for the frame, and as much again for a decoder's buffer.
#if defined(__SANITIZE_ADDRESS__)
constexpr long GROWTH_LIMIT_MB = 96;
#else
constexpr long GROWTH_LIMIT_MB = 32;
#endif

TEST(ImageCodecs, SmallFilesClaimingLargeFramesTouchLittleMemory) {
    // 8x8 pixels of each format whose header claims 8192x8192 (256 MB of
    // pixels): each fails without touching more than a fraction of that.
    std::vector<std::pair<const char*, Bytes>> files;
    Bytes png = encoded(CONTAINER_PNG, 8, 8);
    put_le32(&png, 16, 0x00200000);  // big-endian 8192, twice
    put_le32(&png, 20, 0x00200000);
    uint32_t crc = checksum_crc32(png.data() + 12, 17);
    for (int i = 0; i < 4; i++) png[29 + i] = uint8_t(crc >> (24 - 8 * i));
    files.emplace_back("PNG", png);
    // A progressive JPEG's scans each stop at the next scan's tables.
    for (auto [name, jpeg] : {std::make_pair("JPEG", encoded(CONTAINER_JPEG, 8, 8)),
                              std::make_pair("progressive JPEG", libjpeg_file(8, JCS_RGB, {200, 10, 10}, true))}) {
        for (size_t i = 2; i + 8 < jpeg.size(); i++)
            if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
                jpeg[i + 5] = jpeg[i + 7] = 0x20;
                jpeg[i + 6] = jpeg[i + 8] = 0;
                break;
            }
        files.emplace_back(name, jpeg);
    }
    Bytes gif = encoded(CONTAINER_GIF, 8, 8);
    put_le16(&gif, 6, 8192);
    put_le16(&gif, 8, 8192);
    for (size_t i = 13 + 3 * 256; i < gif.size(); i++)
        if (gif[i] == 0x2C) {
            put_le16(&gif, i + 5, 8192);
            put_le16(&gif, i + 7, 8192);
            break;
        }
    files.emplace_back("GIF", gif);
    std::vector<uint32_t> pixels(64, 0x123456);
    Bytes tiff = tiff_file(8, 8, pixels, ORIENTATION_TOPLEFT, false);
    uint32_t ifd = uint32_t(tiff[4]) | uint32_t(tiff[5]) << 8 | uint32_t(tiff[6]) << 16 | uint32_t(tiff[7]) << 24;
    for (uint32_t e = 0, n = uint32_t(tiff[ifd]) | uint32_t(tiff[ifd + 1]) << 8; e < n; e++) {
        size_t at = ifd + 2 + 12 * e;
        uint32_t tag = uint32_t(tiff[at]) | uint32_t(tiff[at + 1]) << 8;
        if (tag == TIFFTAG_IMAGEWIDTH || tag == TIFFTAG_IMAGELENGTH || tag == TIFFTAG_ROWSPERSTRIP) {
            put_le16(&tiff, at + 2, 4);  // LONG
            put_le32(&tiff, at + 8, 8192);
        }
    }
    files.emplace_back("TIFF", tiff);
    for (const auto& [name, file] : files) {
        bool decoded = true;
        long growth = decode_peak_growth_mb(file, &decoded);
        if (growth < 0) GTEST_SKIP() << "/proc/self/status gives no resident memory";
        EXPECT_FALSE(decoded) << name;
        EXPECT_LT(growth, GROWTH_LIMIT_MB) << name;
    }
}

TEST(ImageCodecs, UnknownContainersAndEmptyImages) {
    uint32_t pixel = 0xFF000000;
    Bytes out;
    EXPECT_FALSE(image_encode_memory(&pixel, 1, 1, 7, &out));
    EXPECT_FALSE(image_encode_memory(&pixel, 0, 5, CONTAINER_PNG, &out));
    DecodedImage image;
    EXPECT_FALSE(decodes(Bytes{'G', 'I', 'F', '8', '8', 'a', 0, 0}, &image));
    EXPECT_FALSE(decodes(Bytes{}, &image));
}

using ImageTest = NativesTest;

TEST_F(ImageTest, UnknownFormatPrintsTheDiagnosticAndGivesNone) {
    Cell* image = image_push(2, 2);
    Cell* out = stack_push_new(T_UNSET);
    ::testing::internal::CaptureStdout();
    image_encode(image, 7, out);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Cannot find image encoder\n");
    EXPECT_EQ(cell_type(out), T_NONE);
    stack_pop(2);
}

TEST_F(ImageTest, SizesBeyondTheLimitsAreRefused) {
    EXPECT_EQ(run_error("make image! 65535x65535"), int(ErrorCategory::internal) * 100 + ERR_NO_MEMORY);
    EXPECT_EQ(run_error("make image! [70000x2]"), script(ERR_OUT_OF_RANGE));
}

TEST_F(ImageTest, ResizePicksTheNearestPixel) {
    Cell* source = image_push(2, 1);
    image_pixels(source)[0] = 0xFFFF0000;
    image_pixels(source)[1] = 0x8000FF00;
    Cell* out = stack_push_new(T_NONE);
    image_resize(source, 4, 2, out);
    ASSERT_EQ(image_width(out), 4u);
    ASSERT_EQ(image_height(out), 2u);
    const uint32_t expected[] = {0xFFFF0000, 0xFFFF0000, 0x8000FF00, 0x8000FF00};
    for (uint32_t row = 0; row < 2; row++)
        for (uint32_t x = 0; x < 4; x++) EXPECT_EQ(image_pixels(out)[row * 4 + x], expected[x]);
    stack_pop(2);
}

} // namespace
