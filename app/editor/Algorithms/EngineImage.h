#pragma once
// What every engine bridge of the editor shares: turning a picture into an engine image and back.
//
// The engines work in pixels and know nothing of a picture's scale or orientation, so a bridge
// hands them the picture as it is displayed, upright, at its full pixel size (a scale-2 picture of
// 300 x 200 points is a 600 x 400 engine image; a turned one is turned first). The result comes
// back upright with the input's scale, so it shows at the same size and the same way up as the
// input did. For the usual upright scale-1 picture both conversions are exact byte copies.
#include <opencv2/core/core_c.h>

#include <memory>

#include "platform/graphics/UIImage.h"

namespace editor {

// Releases an engine image when it leaves scope: one made by createEngineImage (its memory goes
// back to the bridges' pool) or one made with cvCreateImage.
struct IplImageDeleter {
  void operator()(IplImage* image) const;
};
using IplImageHandle = std::unique_ptr<IplImage, IplImageDeleter>;

// A render from its first engine image to its last (a preview, the full-size chain): while one
// lives on any thread, photo-sized engine images reuse the memory of recently released ones; when
// the last one ends, that memory is freed. Outside every render nothing is kept.
class EngineRenderScope {
 public:
  EngineRenderScope();
  ~EngineRenderScope();
  EngineRenderScope(const EngineRenderScope&) = delete;
  EngineRenderScope& operator=(const EngineRenderScope&) = delete;
};

// A new 8-bit engine image of `channels` channels (contents undefined). Photo-sized images reuse the
// memory of recently released ones while a render runs. Null for an empty size or when memory runs
// out.
IplImageHandle createEngineImage(int width, int height, int channels);

// A new 8-bit four-channel engine image (A, R, G, B premultiplied in memory) of the picture as it
// is displayed, at its pixel size. Null for a null or empty picture.
IplImageHandle engineImageOf(const platform::UIImagePtr& picture);

// A new picture over a copy of the engine image (four channels: premultiplied A, R, G, B; three:
// R, G, B, opaque), upright, with the scale of `like` (1 when `like` is null). Null when the
// engine image is null or not 8-bit with three or four channels.
platform::UIImagePtr pictureFromEngineImage(const IplImage* image, const platform::UIImagePtr& like);

// The picture as displayed, upright at scale 1 with its full pixel size; the same object when it
// already is.
platform::UIImagePtr uprightPicture(const platform::UIImagePtr& picture);

// A picture on its way through the full-size render. Consecutive engine steps hand each other
// the engine image itself: turning a 12-megapixel picture into a picture and back between every
// two steps costs more than some of the steps. Each form stands for exactly the picture the step
// before would have returned (a three-channel image for the opaque R, G, B picture, a
// four-channel one for the premultiplied picture), at the scale of the picture it started from.
class FullRenderFrame {
 public:
  explicit FullRenderFrame(platform::UIImagePtr picture);

  // The four-channel engine image of the frame, made on first ask; null when it cannot be made.
  // The caller may change it in place.
  IplImage* four();
  // A new three-channel copy (R, G, B) of the frame; the frame itself is left as it is.
  IplImageHandle threeChannelCopy();
  // The frame becomes this engine image (three or four channels).
  void adopt(IplImageHandle engine);
  // The frame as a picture, made when it is held as an engine image.
  platform::UIImagePtr picture();

 private:
  platform::UIImagePtr picture_;
  double scale_;
  IplImageHandle engine_;
};

}  // namespace editor
