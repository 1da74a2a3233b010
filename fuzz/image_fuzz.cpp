// Fuzz target of the image decoders, chosen by the signature the input begins
// with: our own BMP reader, and the PNG, JPEG, GIF and TIFF readers of the
// codec module, whose sources are linked into this target (so that the fuzzer
// sees their coverage) and called by the module's entry point. A decoded
// image must have as many pixels as its size says.
#include "io/codecs/codec_module.hpp"
#include "io/image_codecs.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" bool kel_codec_decode(int32_t container, const uint8_t* bytes, size_t length, kel::DecodedImage* out);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kel::DecodedImage image;
    kel::ImageContainer container = kel::image_container_sniff(data, size);
    bool decoded = container == kel::CONTAINER_BMP ? kel::image_decode_memory(data, size, &image)
                   : container == kel::CONTAINER_UNKNOWN ? false
                                                         : kel_codec_decode(container, data, size, &image);
    if (decoded && image.pixels.size() != size_t(image.width) * image.height) std::abort();
    return 0;
}
