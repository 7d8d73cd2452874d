// The stream of literals (output/literal_deflate.h) of any bytes, read back
// by zlib's inflate: the same bytes, a stream within its bounds that ends
// where it says, and nothing given for a room one byte short. The stream's
// room is an allocation of exactly the bound, so that a write past it is
// reported by AddressSanitizer.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "output/literal_deflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4 * literalBlockBytes) return 0;
    const size_t bound = literalDeflateBound(size);
    uint8_t* stream = static_cast<uint8_t*>(std::malloc(bound));
    const size_t length = literalDeflate(data, size, stream, bound);
    if (length == 0 || length > bound || length < literalDeflateLeast(size)) std::abort();

    std::vector<uint8_t> back(size + 1);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) std::abort();
    z.next_in = stream;
    z.avail_in = static_cast<uInt>(length);
    z.next_out = back.data();
    z.avail_out = static_cast<uInt>(back.size());
    const int result = inflate(&z, Z_FINISH);
    if (result != Z_STREAM_END || z.avail_in != 0 || z.total_out != size) std::abort();
    if (size > 0 && std::memcmp(back.data(), data, size) != 0) std::abort();
    inflateEnd(&z);

    if (literalDeflate(data, size, stream, length - 1) != 0) std::abort();
    std::free(stream);
    return 0;
}
