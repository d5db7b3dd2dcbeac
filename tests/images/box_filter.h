// The plain box filter that pictures larger than the largest texture are checked against, by
// the image tests and the image fuzz targets alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A picture box-filtered down to width x height the plain way: output pixel (X, Y) is the
// rounded mean of the input pixels x, y with x * width / w == X and y * height / h == Y.
inline std::vector<uint8_t> BoxFiltered(const uint8_t* in, int32_t channels, int32_t w, int32_t h,
                                        int32_t width, int32_t height)
{
    std::vector<uint64_t> sums(static_cast<size_t>(width) * height * channels, 0);
    std::vector<uint64_t> counts(static_cast<size_t>(width) * height, 0);
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            size_t o = static_cast<size_t>(int64_t(y) * height / h) * width + static_cast<size_t>(int64_t(x) * width / w);
            counts[o]++;
            for (int32_t c = 0; c < channels; c++) {
                sums[o * channels + c] += in[(static_cast<size_t>(y) * w + x) * channels + c];
            }
        }
    }
    std::vector<uint8_t> out(sums.size());
    for (size_t i = 0; i < sums.size(); i++) {
        uint64_t n = counts[i / channels];
        out[i] = static_cast<uint8_t>((sums[i] + n / 2) / n);
    }
    return out;
}
