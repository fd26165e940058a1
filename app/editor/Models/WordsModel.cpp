/*
 * Keeps the sticker list and the two scales, and composites the stickers over the picture through
 * WordsAlgorithm. The list is shared and const: a setter swaps the pointer, and a render goes on
 * with the list it already holds. Both scales start at 0, so the one for the wanted size must be
 * set before a render with stickers.
 */
#include "app/editor/Models/WordsModel.h"

#include "app/editor/Algorithms/WordsAlgorithm.h"

using platform::UIImagePtr;

WordsModel::WordsModel() {
  initData();
  wordsAlgorithmBlock = [this](const UIImagePtr& input, bool full) { return render(input, full); };
}

WordsStickerListPtr WordsModel::imageAndWordsArray() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return imageAndWordsArray_;
}
void WordsModel::setImageAndWordsArray(WordsStickerListPtr list) {
  WordsStickerListPtr old;
  std::lock_guard<std::mutex> lock(mutex_);
  old = std::move(imageAndWordsArray_);
  imageAndWordsArray_ = std::move(list);
}
void WordsModel::setImageAndWordsArray(WordsStickerList list) {
  setImageAndWordsArray(std::make_shared<const WordsStickerList>(std::move(list)));
}
float WordsModel::fullTypeScale() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fullTypeScale_;
}
void WordsModel::setFullTypeScale(float v) {
  std::lock_guard<std::mutex> lock(mutex_);
  fullTypeScale_ = v;
}
float WordsModel::previewTypeScale() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return previewTypeScale_;
}
void WordsModel::setPreviewTypeScale(float v) {
  std::lock_guard<std::mutex> lock(mutex_);
  previewTypeScale_ = v;
}
// The type is spelled out because a bare {} would fit both setter overloads and not compile.
void WordsModel::initData() { setImageAndWordsArray(WordsStickerListPtr{}); }

UIImagePtr WordsModel::render(const UIImagePtr& input, bool full) {
  WordsStickerListPtr stickers;
  float s;
  {
    // One reading of the list and the scale: the render keeps this snapshot whatever the main
    // thread does to the model meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    stickers = imageAndWordsArray_;
    s = full ? fullTypeScale_ : previewTypeScale_;
  }
  if (full && stickers && !stickers->empty()) postEditorWaitingAlert("Applying Words");
  // With no stickers the same input picture is passed on, and the scale is not used.
  if (!stickers || stickers->empty()) return input;
  // Runs without the mutex; the local shared pointer keeps the list alive even if the model's is
  // replaced.
  return WordsAlgorithm::obtainResultImage(input, s, *stickers);
}
