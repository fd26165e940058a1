#pragma once
// Whole renders through texture_m (which takes the row kernels) against the scalar pipelines,
// a group of modes a file so the pipelines compile in parallel.
#include "engine/pixel/texture_blend_impl.h"
#include "pixel_test_util.h"

#include <gtest/gtest.h>

#include <utility>

namespace rowtest {

// For every pairing of pictures with and without alpha, clip, placement, in place and not; a
// texture narrower than the photo (its rows stepped down once a row) and one wider.
template <class M>
void expect_same_as_scalar(const char* name) {
  using namespace pr::texture_detail;
  const int W = 37, H = 23;
  vtest::IplPtr photo = vtest::makeNoise(W, H, 11, true);
  for (const auto& [tw, th] : {std::pair{19, 29}, std::pair{53, 17}}) {
    vtest::IplPtr texture = vtest::makeNoise(tw, th, 12, true);
    for (int n = 0; n < 8; ++n)
      for (int type = 0; type < 4; ++type)
        for (int opacity : {0, 45, 100}) {
          const IplImage photoView = n & 2 ? *photo : ptest::noAlphaView(photo.get());
          const IplImage texView = n & 1 ? *texture : ptest::noAlphaView(texture.get());
          const int clip = n & 4 ? 1 : 0;
          vtest::IplPtr fast = vtest::makeNoise(W, H, 13);
          texture_m<M>(&photoView, fast.get(), &texView, clip, opacity, type, nullptr);
          vtest::IplPtr inPlace = vtest::clone(photo.get());
          IplImage inPlaceView = n & 2 ? *inPlace : ptest::noAlphaView(inPlace.get());
          texture_m<M>(&inPlaceView, &inPlaceView, &texView, clip, opacity, type, nullptr);

          vtest::IplPtr slow = vtest::makeNoise(W, H, 13);
          Tuple t(&photoView, &texView, pr::texture_placement(type, texView.width, texView.height, W, H),
                  pr::texture_weight(opacity));
          using C = pr::PRColor;
          using A = pr::PRColorA;
          const pr::PRROI whole{};
          switch (n) {
            case 0: run_pipeline<M, false, C, C>(t, slow.get(), whole); break;
            case 1: run_pipeline<M, false, C, A>(t, slow.get(), whole); break;
            case 2: run_pipeline<M, false, A, C>(t, slow.get(), whole); break;
            case 3: run_pipeline<M, false, A, A>(t, slow.get(), whole); break;
            case 4: run_pipeline<M, true, C, C>(t, slow.get(), whole); break;
            case 5: run_pipeline<M, true, C, A>(t, slow.get(), whole); break;
            case 6: run_pipeline<M, true, A, C>(t, slow.get(), whole); break;
            default: run_pipeline<M, true, A, A>(t, slow.get(), whole); break;
          }
          EXPECT_TRUE(vtest::sameBytes(fast.get(), slow.get()))
              << name << " texture " << tw << " pictures " << n << " type " << type << " opacity " << opacity;
          EXPECT_TRUE(vtest::sameBytes(inPlace.get(), slow.get()))
              << name << " texture " << tw << " in place, pictures " << n << " type " << type << " opacity " << opacity;
        }
  }
}

// Four modes each, in test_texture_rows_1.cpp .. test_texture_rows_4.cpp.
void whole_renders_1();
void whole_renders_2();
void whole_renders_3();
void whole_renders_4();

}  // namespace rowtest
