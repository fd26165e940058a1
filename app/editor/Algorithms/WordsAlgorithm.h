#pragma once
// The words compositor: draws the stickers over a picture, each at its centre times the scale,
// with its rectangle's size times the scale, turned, scaled and mirrored about that centre by its
// transform (as the words screen shows them, magnified by the scale). Works on its own canvas on
// the calling thread.
#include "app/editor/Models/WordsModel.h"

struct WordsAlgorithm {
  // A new picture of the input's size in points (at scale 1); the input itself when there is no
  // sticker; null for null. `dateArray` is the list of sticker records, drawn in order.
  static platform::UIImagePtr obtainResultImage(const platform::UIImagePtr& image, float scale,
                                                const WordsStickerList& dateArray);
};
