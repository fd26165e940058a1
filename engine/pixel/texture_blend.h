#pragma once
// Texture blending: lays a texture over a photo in one of 20 blend modes, at an opacity in
// percent, placed over the whole picture in one of four ways. Reached by mode name through
// `entrys`, or by index through the names of `merge_mode`.
#include "engine/pixel/zqbase.h"

// Blends texture over photo into dst with kernel M (a pr::PRMMerge mode, pr::PRMColor or
// pr::PRMLuminosity).
//   photo    the base picture, read where dst is written; at least dst's size; may be dst
//   dst      every pixel is written
//   texture  any size of at least one pixel
//   clip     nonzero: the result keeps the photo's alpha
//   opacity  percent, 100 full strength (not clamped)
//   type     0 cover centred (and any value but 1..3), 1 cover from the top-left corner,
//            2 stretch, 3 bottom-left band
//   position the region of the render inside the whole picture, or NULL for the whole picture
// Missing or empty pictures, pictures that cannot hold four bytes a pixel, a photo smaller than
// dst and an empty whole picture are refused: dst is left untouched.
template <class M>
void texture_m(const IplImage* photo, IplImage* dst, const IplImage* texture, int clip, int opacity, int type,
               _Position* position);

using TextureBlendFunc = void (*)(const IplImage* photo, IplImage* dst, const IplImage* texture, int clip,
                                  int opacity, int type, _Position* position);

struct TextureEntry {
  const char* name;
  TextureBlendFunc func;
};

// The 20 modes by name, index 0 "opacity" to 19 "luminosity".
extern const TextureEntry entrys[20];
// The same names in the same order (valid indexes 0 to 19).
extern const char* const merge_mode[20];

namespace pr {
// Weight from opacity in percent: (opacity * 32768) / 100, truncated.
int texture_weight(int opacity);
// Where the texture lies over a whole picture of W x H: the texture coordinate of whole-picture
// pixel (X, Y) is (x0 + dx X, y0 + dy Y) in Q15 texels. W, H, tw, th must be at least 1.
PRVector4 texture_placement(int type, int tw, int th, int W, int H);
}  // namespace pr
