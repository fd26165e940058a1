/*
 * Shows one table row of up to four photo slots and turns taps on them into selection changes. The
 * owner fills the slot records and the photo count, then calls refresh, which hides the whole row
 * and reveals only what the records call for. A tap flips the flag in its record, updates the mark
 * without a full refresh, and passes the record's index path to the delegate. Views are found by
 * tag, so the nib and the numbers here have to agree.
 */
#include "app/album/AlbumViewCell.h"

#include <cstdio>

#include "app/foundation/Album/ImagePathHelper.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/nib.h"

using namespace platform;

namespace {
// Each value is the tag for slot 0, and slot i adds i: slot 2 has button 3, selection mark 7, HDR
// mark 11, indicator 15, container 33 and image 102.
constexpr int kButton = 1, kSelectionMark = 5, kHdrMark = 9, kIndicator = 13, kContainer = 31, kImage = 100;
}

std::string albumDayPhotoCountText(int count) {
  char buf[128];
  std::snprintf(buf, sizeof buf, NSLocalizedString(count == 1 ? "%d picture" : "%d pictures").c_str(), count);
  return buf;
}

AlbumCellViewController::AlbumCellViewController(std::string nibName) : UIViewController(std::move(nibName)) {}

void AlbumCellViewController::bindNib(NibBinder& b) {
  b.action("photoSelected:", [this](NibBinder::Sender s) { photoSelected(s); });
}

void AlbumCellViewController::hideAllSubViewsOfView(UIView* view) {
  if (!view) return;
  for (const auto& sub : view->subviews()) {
    sub->setHidden(true);
    hideAllSubViewsOfView(sub.get());
  }
}

std::vector<std::shared_ptr<UIView>> AlbumCellViewController::visibleImageViews() {
  std::vector<std::shared_ptr<UIView>> out;
  for (int i = 0; i < 4; ++i)
    if (auto v = view()->viewWithTag(kContainer + i)) out.push_back(v);
  return out;
}

void AlbumCellViewController::refresh() {
  auto root = view();
  for (int i = 0; i < 4; ++i)
    if (auto c = root->viewWithTag(kContainer + i)) {
      // Slots sit 79 points apart, so the left edges are 4, 83, 162 and 241, and the last slot
      // ends at 316.
      c->setFrame(CGRectMake(4 + 79 * i, 2, 75, 75));
      c->setAlpha(1);
    }
  // A reused row still shows its previous photos' marks and spinners, so the loop below starts
  // from a hidden row and only has to reveal.
  hideAllSubViewsOfView(root.get());
  for (int i = 0; i < photoCount_ && i < static_cast<int>(albumCellThumbnails_.size()); ++i) {
    auto container = root->viewWithTag(kContainer + i);
    const auto& record = albumCellThumbnails_[static_cast<size_t>(i)];
    if (!container || !record) continue;
    container->setHidden(false);
    UIImagePtr thumb = record->thumbnail;
    if (!thumb && record->photo) thumb = ImagePathHelper::thumbImageOfPhto(record->photo.get());
    auto button = std::dynamic_pointer_cast<UIButton>(root->viewWithTag(kButton + i));
    if (button) {
      button->setHidden(false);
      button->setExclusiveTouch(record->isExclusiveTouch);
    }
    if (auto image = std::dynamic_pointer_cast<UIImageView>(root->viewWithTag(kImage + i))) {
      image->setImage(thumb);
      image->setHidden(false);
    }
    if (!thumb) {
      if (auto spin = std::dynamic_pointer_cast<UIActivityIndicatorView>(root->viewWithTag(kIndicator + i))) {
        spin->setHidden(false);
        spin->startAnimating();
      }
      // Without a thumbnail the slot answers taps only if its record allows it.
      if (button) button->setEnabled(record->canSelectBlankCell);
    } else if (button) {
      button->setEnabled(true);
    }
    if (record->photo && record->photo->isHDRPhoto())
      if (auto mark = root->viewWithTag(kHdrMark + i)) mark->setHidden(false);
    if (record->selected && bMultiSelection_)
      if (auto mark = root->viewWithTag(kSelectionMark + i)) mark->setHidden(false);
  }
}

void AlbumCellViewController::photoSelected(UIResponder* sender) {
  auto* button = dynamic_cast<UIView*>(sender);
  if (!button) return;
  const int t = button->tag();
  // Button tags start at 1, so tag t belongs to record t - 1; its selection mark has tag t + 4
  // (button 3, mark 7).
  if (t < 1 || t > static_cast<int>(albumCellThumbnails_.size())) return;
  const auto record = albumCellThumbnails_[static_cast<size_t>(t - 1)];
  if (!record) return;
  record->selected = !record->selected;
  if (auto mark = view()->viewWithTag(t + 4)) mark->setHidden(!(bMultiSelection_ && record->selected));
  if (delegate_) delegate_->albumCellViewControllerSelectImageAtCDFetchedResultsIndexPath(*this, record->indexPath);
}

AlbumViewCell::AlbumViewCell(UITableViewCellStyle style, std::string reuseIdentifier, std::string nibName)
    : UITableViewCell(style, std::move(reuseIdentifier)),
      cellViewController_(std::make_shared<AlbumCellViewController>(std::move(nibName))) {
  setSelectionStyle(UITableViewCellSelectionStyleNone);
  // The table's page shows between the thumbnails and over the empty slots of a short row.
  setBackgroundColor(UIColor::clearColor());
  addSubview(cellViewController_->view());
}

AlbumViewCell::~AlbumViewCell() { cellViewController_ = nullptr; }
