/*
 * Serves the one embedded page by exact key. The lookup streams the Brotli bytes through a
 * 4096-byte stack buffer into a growing vector, so the decompressed size need not be known
 * beforehand. A different key, a decoder that cannot be created and data that does not decode to
 * its end give none.
 */
#include "main/assets.h"

#include <brotli/decode.h>

namespace orvane::generated {
extern const unsigned char overlay_html_br[];
extern const std::size_t overlay_html_br_size;
}  // namespace orvane::generated

namespace orvane {

std::optional<std::vector<uint8_t>> AssetTable::lookup(std::string_view wanted) const {
  if (wanted != key) return std::nullopt;
  std::vector<uint8_t> out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  const uint8_t* next_in = compressed.data();
  size_t available_in = compressed.size();
  uint8_t buffer[4096];
  BrotliDecoderResult result;
  do {
    uint8_t* next_out = buffer;
    size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Truncated data leaves the loop asking for more input, so it is dropped here just like corrupt
  // data and no partial page is returned.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

AssetTable embedded_assets() {
  return AssetTable{"/overlay.html", {generated::overlay_html_br, generated::overlay_html_br_size}};
}

}  // namespace orvane
