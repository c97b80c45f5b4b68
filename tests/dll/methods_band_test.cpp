// GavrelMethodBand gives the method library's band, bit for bit: the pinned bounds of
// band_cases.hpp at the rows and at points, for either method, with the options passed
// as a host passes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "band_cases.hpp"
#include "bits.hpp"
#include "methods_host.hpp"

namespace gavrel::fixture {
namespace {

using method::Method;

TEST(MethodsBand, PinnedBitsThroughTheModule) {
    const method::PinnedBandData data = method::PinnedBandInput();
    const method::BandOptions band = method::PinnedBandOptions();
    const OwnedVariant y(Table(std::vector<method::Column>{data.y})), x(Table(data.x)), p(Table(data.points));
    const OwnedVariant h(Table(1, 2, {method::PinnedBandBandwidths[0], method::PinnedBandBandwidths[1]}));
    const OwnedVariant level(Number(band.level)), replicates(Number(band.replicates)),
        seed(Number(static_cast<double>(band.seed)));
    for (const method::PinnedBand& pin : method::PinnedBands) {
        const OwnedVariant name(Text(pin.method == Method::Linear ? L"linear" : L"constant"));
        const OwnedVariant options(Options(
            {{L"method", name.v}, {L"level", level.v}, {L"replicates", replicates.v}, {L"seed", seed.v}}));
        const std::string where = std::string(pin.method == Method::Linear ? "linear" : "constant") +
                                  (pin.at_rows ? ", at the rows" : ", at the points");
        const Result got = CallMethodBand(y.v, x.v, h.v, pin.at_rows ? VARIANT{} : p.v, options.v);
        ASSERT_FALSE(got.is_error) << where;
        ASSERT_EQ(got.values.cols, 2) << where;
        ASSERT_EQ(got.values.rows, pin.at_rows ? 24 : 4) << where;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(Bits(got.values.at(k, 0)), pin.lower[k]) << where << ", row " << k;
            EXPECT_EQ(Bits(got.values.at(k, 1)), pin.upper[k]) << where << ", row " << k;
        }
    }
}

}  // namespace
}  // namespace gavrel::fixture
