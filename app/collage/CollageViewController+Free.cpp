// The free mode: photos as prints scattered and turned over a themed background; the layouts of
// the photo count and paging through them.
#include "app/collage/CollageViewController.h"

#include "app/collage/CollageViewControllerInternal.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/UIImage.h"

using namespace platform;
using namespace collage;

// Builds the scattered-prints canvas and moves it between layouts. The number of photos picks the
// layout folder, and freeTemplateIndex_ counts the layouts in it from 1, so the page dots use the
// index less one. drawFreeTemplate() makes or recycles one print per photo; a swipe then steps the
// index and changeOtherFreeTemplate() animates the same prints into the new slots. Changes raise
// isFreeModified_, which makes freeJob() draw afresh instead of returning its cached picture.
std::string CollageViewController::freeTemplateDir() const {
  return NSBundle::mainBundle().resourcePath() +
         format("/FreeTemplate/%dPhoto", static_cast<int>(collageImages_.size()));
}
std::string CollageViewController::freeTemplatePath(int k) const {
  return freeTemplateDir() + format("/%d.graffle/data.plist", k);
}

void CollageViewController::randomFreeTemplateIndex() {
  freeTemplateIndex_ = randomLayout(freeTemplateDir(), freeTemplateCount_);
}

void CollageViewController::usePreviousFreeTemplate() {
  freeTemplateIndex_ = stepBack(freeTemplateIndex_, freeTemplateCount_);
  changeOtherFreeTemplate();
}
void CollageViewController::useNextFreeTemplate() {
  freeTemplateIndex_ = stepOn(freeTemplateIndex_, freeTemplateCount_);
  changeOtherFreeTemplate();
}

void CollageViewController::otherFreeTemplate(UIPanGestureRecognizer* g) {
  const int step = swipeStep(g);
  if (step < 0) usePreviousFreeTemplate();
  else if (step > 0) useNextFreeTemplate();
}

// Found by type among the canvas's subviews, in subview order. changeOtherFreeTemplate() gives the
// k-th print the k-th slot, so that order decides which photo goes where.
std::vector<std::shared_ptr<FreeImageViewer>> CollageViewController::freePrints() const {
  std::vector<std::shared_ptr<FreeImageViewer>> out;
  if (!o_.freeShowView) return out;
  for (auto& v : o_.freeShowView->subviews())
    if (auto p = std::dynamic_pointer_cast<FreeImageViewer>(v)) out.push_back(p);
  return out;
}

// Fits the photo inside R with its proportions kept, then adds 6 points each way for the card. In
// a 100 x 100 slot a 200 x 100 photo gives 106 x 56, and a 100 x 200 photo gives 56 x 106. The
// origin stays at the slot's corner, so a narrower card is not centred. Without an image the
// slot's own size is used.
CGRect CollageViewController::freeRectWithImage(const CGRect& R, const UIImagePtr& image) const {
  const CGSize is = image ? image->size() : R.size;
  double w = R.size.width, h = w * (is.height / is.width);
  if (is.width / R.size.width < is.height / R.size.height) {
    h = R.size.height;
    w = h * (is.width / is.height);
  }
  return CGRectIntegral(CGRectMake(R.origin.x, R.origin.y, w + 6, h + 6));
}

void CollageViewController::drawFreeTemplate() {
  needAddViewForFree_ = false;
  shake_ = true;
  if (o_.freePage) o_.freePage->setHidden(false);
  if (o_.templatePage) o_.templatePage->setHidden(true);
  if (!o_.freeShowView) return;
  o_.freeShowView->setImage(UIImage::imageNamed(format("Background %d.jpg", themeIndex_ + 1)));
  randomFreeTemplateIndex();
  if (o_.freePage) {
    o_.freePage->setNumberOfPages(freeTemplateCount_);
    o_.freePage->setCurrentPage(freeTemplateIndex_ - 1);
  }
  auto layout = FreeTemplate::createPhotoPage(freeTemplatePath(freeTemplateIndex_));
  // The theme and page dots are already set by now; a layout with another number of slots only
  // leaves the canvas without new prints.
  if (layout->photos().size() != collageImages_.size()) return;
  const CGSize limit = CGSizeMake(kCanvasW, kCanvasH);
  for (size_t i = 0; i < collageImages_.size(); ++i) {
    const FreePhotoPtr& slot = layout->photos()[i];
    const UIImagePtr& photo = collageImages_[i];
    const CGRect C = freeRectWithImage(slot->rect(), photo);
    std::shared_ptr<FreeImageViewer> print;
    if (!recycleFreeImageViewers_.empty()) {
      print = recycleFreeImageViewers_.front();
      recycleFreeImageViewers_.erase(recycleFreeImageViewers_.begin());
      print->setRectAndImage(C, photo);
    } else {
      print = makeView<FreeImageViewer>(C, photo);
    }
    o_.freeShowView->addSubview(print);
    print->setDelegate(this);
    print->setTransform(CGAffineTransformMakeRotation(slot->roration()));
    const CGSize b = print->bounds().size;
    // Moved by its centre and bounds, since the frame of a turned view is not its card's
    // rectangle.
    print->setCenter(FreeImageViewer::keepInside(print->center(), b, limit));
    // Read back after the clamp, so that the stored rectangle matches where the print really lies.
    const CGPoint c = print->center();
    print->setOrginalRect(CGRectMake(c.x - b.width / 2, c.y - b.height / 2, C.size.width, C.size.height));
  }
}

void CollageViewController::changeOtherFreeTemplate() {
  isFreeModified_ = true;
  auto layout = FreeTemplate::createPhotoPage(freeTemplatePath(freeTemplateIndex_));
  if (layout->photos().size() != collageImages_.size()) return;
  auto prints = freePrints();
  if (prints.size() != layout->photos().size()) return;
  std::vector<CGRect> cards;
  // Each card is sized for the photo the print holds now, as slots differ in shape between
  // layouts.
  for (size_t k = 0; k < prints.size(); ++k) cards.push_back(freeRectWithImage(layout->photos()[k]->rect(), prints[k]->image()));
  UIView::animateWithDuration(
      kFade,
      [prints, layout, cards] {
        for (size_t k = 0; k < prints.size(); ++k) {
          prints[k]->setTransform(CGAffineTransformMakeRotation(layout->photos()[k]->roration()));
          prints[k]->changeRect(cards[k]);
        }
      },
      [weak = weak_from_this()](bool) {
        auto self = std::static_pointer_cast<CollageViewController>(weak.lock());
        // The index is read when the animation ends, so after several quick swipes the dots show
        // the latest layout.
        if (self && self->o_.freePage) self->o_.freePage->setCurrentPage(self->freeTemplateIndex_ - 1);
      });
}

void CollageViewController::restFreeImageViewer() {
  for (auto& p : freePrints()) p->setRoration(true);
}

void CollageViewController::tapFree(FreeImageViewer* print) {
  if (print->rorationShow()) {
    print->setRoration(true);
  } else {
    // All prints are reset before this one is switched, so no more than one is in the
    // setRoration(false) state after a tap.
    restFreeImageViewer();
    print->setRoration(false);
  }
}

void CollageViewController::modifyFreeImage() { isFreeModified_ = true; }
