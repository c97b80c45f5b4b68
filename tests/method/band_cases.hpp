// A small band pinned to its bits, for the method library on every build and for
// GavrelMethods.dll on both Windows builds: the same data, bandwidths and options, and
// the bounds that each must give.
#ifndef GAVREL_TESTS_BAND_CASES_HPP
#define GAVREL_TESTS_BAND_CASES_HPP

#include <cstdint>
#include <vector>

#include "band.hpp"
#include "columns.hpp"

namespace gavrel::method {

// 24 rows of two predictors on a lattice with a wavy response; the points are four rows
// of their own, one near a corner of the data.
struct PinnedBandData {
    Column y;
    std::vector<Column> x;
    std::vector<Column> points;
};

inline PinnedBandData PinnedBandInput() {
    PinnedBandData data{Column(24), {Column(24), Column(24)}, {{0.25, 1.5, 3.0, 5.5}, {10.0, 12.5, 14.0, 19.0}}};
    for (int i = 0; i < 24; ++i) {
        data.x[0][i] = 0.25 * i;
        data.x[1][i] = 10.0 + (i * 7 % 24) * 0.375;
        data.y[i] = (i % 5) * 0.5 - (i % 3) * 0.75 + 0.125 * i;
    }
    return data;
}

const std::vector<double> PinnedBandBandwidths = {0.8, 2.5};

inline BandOptions PinnedBandOptions() {
    BandOptions options;
    options.level = 0.9;
    options.replicates = 199;
    options.seed = 12345;
    return options;
}

struct PinnedBand {
    Method method;
    bool at_rows;  // the first four training rows, else the points
    std::uint64_t lower[4], upper[4];
};

const PinnedBand PinnedBands[] = {
    {Method::Constant,
     false,
     {0xbfb3ed4e3347822cu, 0x3fd3009b0cc376eau, 0x3ff6c545b102756du, 0x3ff74bb0b13b9c8cu},
     {0x3fec7d44c2b39f2au, 0x3ff64e03e5f2a498u, 0x4002333b63be6f90u, 0x400545ac1e567abdu}},
    {Method::Constant,
     true,
     {0xbfc336f907440822u, 0xbfd00cc87feb03f3u, 0xbfc4a8ca1a3e9182u, 0x3fd7940fb0f752bcu},
     {0x3fe7eee78fe59036u, 0x3feb2286a7e06412u, 0x3ff1cb206b658438u, 0x3ff9e804eee3c4acu}},
    {Method::Linear,
     false,
     {0x3fbb3c07a08f0a0cu, 0x3fd79eb93417427bu, 0x3ff6d8f3eebf570cu, 0x3fb5c3e92ae3bf00u},
     {0x3fe72ec9311873f6u, 0x3ff57fdf29c72663u, 0x4001c6675049264du, 0x40015175a2e011ceu}},
    {Method::Linear,
     true,
     {0xbfba7a97f1d03f16u, 0xbfd14d9f52b006b5u, 0xbfbeba1845070fc8u, 0x3ff0f58b8b8e9bc2u},
     {0x3fd42f25ae1570eeu, 0x3fd17ef0c41ee385u, 0x3fe7e13b05e61d30u, 0x3fff43408e907611u}},
};

}  // namespace gavrel::method

#endif  // GAVREL_TESTS_BAND_CASES_HPP
