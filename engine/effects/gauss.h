#pragma once
// Rows of the high-pass remainder (GaussContractReserve) made on demand, for looks that use a
// band of them while it is in cache instead of a whole picture.
#include <opencv2/core/core_c.h>

#include <cstddef>
#include <cstdint>

namespace looks {
// Rows [y0, y1) of GaussContractReserve(src, ., sigma, invert), row y at out + (y - y0) * stride,
// made on the calling thread. The rows around them are read from src as the whole render reads
// them, so the bytes are the whole render's.
void highPassRows(const IplImage* src, float sigma, bool invert, int y0, int y1, uint8_t* out, size_t stride);
}  // namespace looks
