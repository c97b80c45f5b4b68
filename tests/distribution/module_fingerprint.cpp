// The fingerprint data set through the built Gavrel.dll, its tables passed as VARIANT
// arrays as a host passes them: the module of each bitness must give the committed bits
// of tests/data/fingerprint.txt, the same as the core of every build.
//
//   module_fingerprint PATH\Gavrel.dll
#include <gtest/gtest.h>

#include "fingerprint_data.hpp"
#include "host.hpp"

namespace gavrel::host {
namespace {

TEST(ModuleFingerprint, CommittedBits) {
    const auto data = fingerprint::MakeDataSet();
    const OwnedVariant x(Table(data.x)), y(Table(data.y)), points(Table(data.points));
    const Outcome fit = CallGavrel(y.v, x.v, data.h);
    const Outcome loo = CallGavrelCross(y.v, x.v, data.h);
    const Outcome predict = CallGavrelVali(y.v, x.v, data.h, points.v);
    for (const Outcome* outcome : {&fit, &loo, &predict}) {
        ASSERT_FALSE(outcome->is_error) << "scode " << std::hex << outcome->error;
        ASSERT_EQ(outcome->problem, "");
    }
    EXPECT_EQ(fingerprint::CompareWithFile(fingerprint::Lines(fit.values, loo.values, predict.values),
                                           GAVREL_FINGERPRINT_FILE),
              0)
        << sizeof(void*) * 8 << "-bit module " << ModulePath();
}

}  // namespace
}  // namespace gavrel::host
