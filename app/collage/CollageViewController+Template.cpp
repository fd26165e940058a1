// The template mode: photos in the cells of a grid layout over a frame background; the layouts
// of the photo count, paging through them, and the selected cell's menu (turn, replace).
#include "app/collage/CollageViewController.h"

#include "app/collage/CollageViewControllerInternal.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/UIImage.h"

using namespace platform;
using namespace collage;

namespace {

// The selected cell's menu, in points.
constexpr double kMenuWidth = 229;

}  // namespace

// The folder depends on the photo count, so four photos read from /Template/4Photo. An index and a
// count taken from one folder do not hold for another, and drawTemplate() therefore picks a layout
// anew.
std::string CollageViewController::templateDir() const {
  return NSBundle::mainBundle().resourcePath() + format("/Template/%dPhoto", static_cast<int>(collageImages_.size()));
}
std::string CollageViewController::templatePath(int k) const {
  return templateDir() + format("/%d.graffle/data.plist", k);
}

void CollageViewController::randomTemplateIndex() { templateIndex_ = randomLayout(templateDir(), templateCount_); }

void CollageViewController::usePreviousTemplate() {
  templateIndex_ = stepBack(templateIndex_, templateCount_);
  changeOtherTemplate();
}
void CollageViewController::useNextTemplate() {
  templateIndex_ = stepOn(templateIndex_, templateCount_);
  changeOtherTemplate();
}

// A negative step goes back a layout, a positive one goes on, and zero leaves the canvas alone.
void CollageViewController::otherTemplate(UIPanGestureRecognizer* g) {
  const int step = swipeStep(g);
  if (step < 0) usePreviousTemplate();
  else if (step > 0) useNextTemplate();
}

// Tries the PNG first and falls back to the JPEG of the same number. The index starts at 0 and the
// files at 1, so index 0 asks for Template Background1.png.
UIImagePtr CollageViewController::frameBackground(int index) const {
  UIImagePtr png = UIImage::imageNamed(format("Template Background%d.png", index + 1));
  return png ? png : UIImage::imageNamed(format("Template Background%d.jpg", index + 1));
}

// Cells come in subview order, and changeOtherTemplate() matches them to the layout's slots by
// that order.
std::vector<std::shared_ptr<ImageVieweEX>> CollageViewController::templateCells() const {
  std::vector<std::shared_ptr<ImageVieweEX>> out;
  if (!o_.templateShowView) return out;
  for (auto& v : o_.templateShowView->subviews())
    if (auto c = std::dynamic_pointer_cast<ImageVieweEX>(v)) out.push_back(c);
  return out;
}

// Picks a random layout and puts one cell per photo on the canvas, using up recycled cells before
// making new ones. Cells already on the canvas are not removed here.
void CollageViewController::drawTemplate() {
  needAddViewForTemplate_ = false;
  shake_ = true;
  if (!o_.templateShowView) return;
  o_.templateShowView->setImage(frameBackground(frameIndex_));
  randomTemplateIndex();
  if (o_.templatePage) {
    o_.templatePage->setNumberOfPages(templateCount_);
    // Layouts are numbered from 1 and pages from 0.
    o_.templatePage->setCurrentPage(templateIndex_ - 1);
    o_.templatePage->setHidden(false);
  }
  if (o_.freePage) o_.freePage->setHidden(true);
  auto layout = Template::createPhotoPage(templatePath(templateIndex_));
  // By now the background and page dots are set; with no photos or a differing slot count, just
  // the cells are left out.
  if (collageImages_.empty() || layout->photos().size() != collageImages_.size()) return;
  for (size_t i = 0; i < collageImages_.size(); ++i) {
    const CGRect R = layout->rectAt(i);
    const UIImagePtr& photo = collageImages_[i];
    std::shared_ptr<ImageVieweEX> cell;
    if (!recycleImageVieweEXs_.empty()) {
      cell = recycleImageVieweEXs_.front();
      recycleImageVieweEXs_.erase(recycleImageVieweEXs_.begin());
      cell->setFrame(R);
      cell->setImage(photo);
    } else {
      cell = makeView<ImageVieweEX>(R, ImageVieweEX::makeFrameWithImage(photo, R).size, photo);
    }
    o_.templateShowView->addSubview(cell);
    // Set for recycled and new cells alike, so taps, scrolls and drags are reported here.
    cell->setExDelegate(this);
  }
}

void CollageViewController::changeOtherTemplate() {
  // Makes templateJob() draw the collage again instead of handing out its cached picture.
  isTemplateModified_ = true;
  auto layout = Template::createPhotoPage(templatePath(templateIndex_));
  auto cells = templateCells();
  // A layout that does not have a slot for every cell leaves the canvas as it is.
  if (cells.empty() || layout->photos().size() != cells.size()) {
    clearSelectImageView();
    return;
  }
  UIView::animateWithDuration(
      kFade,
      [cells, layout] {
        for (size_t k = 0; k < cells.size(); ++k) cells[k]->resetRect(layout->rectAt(k));
      },
      [weak = weak_from_this()](bool) {
        auto self = std::static_pointer_cast<CollageViewController>(weak.lock());
        if (self && self->o_.templatePage) self->o_.templatePage->setCurrentPage(self->templateIndex_ - 1);
      });
  // The menu was placed under the cell's old frame, so it is closed as the cells start to move.
  clearSelectImageView();
}

// Puts the menu right below the cell, centred on it but kept within the root view's width. With a
// root 320 wide, a cell 100 wide at x 10 would give -54.5, which becomes 0; one at x 200 would
// give 135.5, which becomes 91 so that the 229-wide menu ends at the edge.
void CollageViewController::setSelectView(ImageVieweEX* cell) {
  if (!cell || cell == selectImageView_) return;
  auto root = view();
  if (o_.menuView && o_.templateShowView) {
    const CGPoint O = o_.templateShowView->convertPoint(cell->frame().origin, root.get());
    const CGRect cf = cell->frame();
    double x = O.x + (cf.size.width - kMenuWidth) / 2;
    if (x < 0) x = 0;
    else if (x + kMenuWidth > root->bounds().size.width) x = root->bounds().size.width - kMenuWidth;
    const CGRect mf = o_.menuView->frame();
    o_.menuView->setFrame(CGRectMake(x, O.y + cf.size.height, mf.size.width, mf.size.height));
    if (o_.trangleView) {
      // Converted only after the menu has its new frame, since the result is in the menu's
      // coordinates. The pointer thus stays under the cell's centre even when the menu was pushed
      // sideways: 60 in the first case above.
      const CGPoint c = o_.templateShowView->convertPoint(cell->center(), o_.menuView.get());
      o_.trangleView->setCenter(CGPointMake(c.x, o_.trangleView->center().y));
    }
    o_.menuView->setHidden(false);
  }
  // The old cell loses its border before the selection moves on, so one cell at a time is marked.
  if (selectImageView_) selectImageView_->layer()->setBorderWidth(0);
  selectImageView_ = cell;
  cell->layer()->setBorderColor(UIColor::blueColor());
  cell->layer()->setBorderWidth(2);
}

void CollageViewController::clearSelectImageView() {
  if (o_.menuView) o_.menuView->setHidden(true);
  if (selectImageView_) selectImageView_->layer()->setBorderWidth(0);
  selectImageView_ = nullptr;
}

void CollageViewController::cancelSelectImage(UIControl*) { clearSelectImageView(); }

void CollageViewController::tap(ImageVieweEX* cell) {
  if (cell == selectImageView_) clearSelectImageView();
  else setSelectView(cell);
}

// The visible part of a photo follows from the cell's content offset, which templateJob() reads,
// so a scroll makes the cached picture stale. Selecting the cell is limited to template mode.
void CollageViewController::scroll(ImageVieweEX* cell) {
  isTemplateModified_ = true;
  if (mode_ == TemplateCollageMode && cell != selectImageView_) setSelectView(cell);
}

// The point is compared with cell frames, so it must be in the canvas's coordinates. The first
// cell containing it trades with the dragged one; outside all cells nothing changes and the result
// is false.
bool CollageViewController::pan(ImageVieweEX* cell, CGPoint point) {
  for (auto& target : templateCells()) {
    if (!CGRectContainsPoint(target->frame(), point)) continue;
    isTemplateModified_ = true;
    cell->exchangeSuperView(target.get());
    return true;
  }
  return false;
}

void CollageViewController::rotateImage(UIControl*) {
  if (!selectImageView_) return;
  UIImagePtr photo = selectImageView_->image();
  if (!photo) return;
  UIImageOrientation o = photo->imageOrientation();
  // Turns the photo a quarter clockwise by changing its orientation tag alone; the pixels are
  // shared with the old image. The cycle is Up, Right, Down, Left, so four taps return to the
  // start.
  switch (o) {
    case UIImageOrientationUp: o = UIImageOrientationRight; break;
    case UIImageOrientationDown: o = UIImageOrientationLeft; break;
    case UIImageOrientationLeft: o = UIImageOrientationUp; break;
    case UIImageOrientationRight: o = UIImageOrientationDown; break;
    default: break;
  }
  selectImageView_->setImageIsScale(UIImage::imageWithCGImage(photo->CGImage(), 1.0, o), true);
  isTemplateModified_ = true;
}
