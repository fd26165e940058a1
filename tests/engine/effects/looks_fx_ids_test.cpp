// Every effect id through fx with the generated pictures: a fresh destination holding junk gives
// exactly the picture a cleared one gives (no look reads what it has not written), and the
// result changes the photo.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/effects/EffectUtil.h"
#include "fx_test_support.h"
#include "support/test_images.h"

namespace {

using vtest::IplPtr;

TEST(EffectIds, FreshDestinationJunkNeverReachesTheResult) {
  IplPtr opaque = vtest::makeRamp(40, 30);
  IplPtr translucent = vtest::makeNoise(40, 30, 77, true);
  unsigned char small = 1;
  for (const IplImage* photo : {opaque.get(), translucent.get()}) {
    for (int id = 0; id < kEffectCount; ++id) {
      IplPtr cleared = vtest::makeFilled(40, 30, 0);
      IplPtr junk = vtest::makeFilled(40, 30, 0xA5);
      fx(const_cast<IplImage*>(photo), cleared.get(), id, nullptr, nullptr, &fxtest::resourceLoader, nullptr, &small);
      fx(const_cast<IplImage*>(photo), junk.get(), id, nullptr, nullptr, &fxtest::resourceLoader, nullptr, &small);
      EXPECT_TRUE(vtest::sameBytes(cleared.get(), junk.get())) << "id " << id << " read its fresh destination";
      EXPECT_GT(vtest::maxDiff(cleared.get(), photo), 0) << "id " << id << " changed nothing";
    }
  }
}

}  // namespace
