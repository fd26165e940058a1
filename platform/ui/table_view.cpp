/*
 * Lays out table cells and scrolls a table that holds cells just for the rows crossing its bounds.
 * rebuildGeometry() asks the data source and delegate for counts and heights and stores the
 * position of each row in sections_; layoutRows() compares these with the bounds, moves cells that
 * left into the reuse pool and asks the data source for the ones that came in. A scroll changes
 * the bounds and so leads back to layoutRows(). Row edits renumber visible_ and rebuild the
 * geometry, so the data source must already hold the new data when they are called. The touch
 * handlers turn taps, swipes and drags on the index strip into selection, a delete button and
 * jumps.
 */
#include "platform/ui/table_view.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/ui/draw_util.h"
#include "platform/ui/nib.h"

namespace platform {

// ---- UITableViewCell ----------------------------------------------------------------------

UITableViewCell::UITableViewCell(UITableViewCellStyle style, std::string reuseIdentifier)
    : style_(style), reuseId_(std::move(reuseIdentifier)) {
  // A starting size; layoutRows() gives the cell the frame of its row.
  setFrame(CGRectMake(0, 0, 320, 44));
  setBackgroundColor(UIColor::whiteColor());
  content_ = std::make_shared<UIView>(bounds());
  content_->setBackgroundColor(UIColor::clearColor());
  content_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  addSubview(content_);
}

// Made on first use, so a cell that shows no text has no label. The cell keeps ownership of the
// returned pointer.
UILabel* UITableViewCell::textLabel() {
  if (!textLabel_) {
    textLabel_ = std::make_shared<UILabel>();
    textLabel_->setBackgroundColor(UIColor::clearColor());
    textLabel_->setFont(UIFont::boldSystemFontOfSize(18));
    content_->addSubview(textLabel_);
    setNeedsLayout();
  }
  return textLabel_.get();
}

UILabel* UITableViewCell::detailTextLabel() {
  if (!detailLabel_) {
    detailLabel_ = std::make_shared<UILabel>();
    detailLabel_->setBackgroundColor(UIColor::clearColor());
    detailLabel_->setFont(UIFont::systemFontOfSize(14));
    detailLabel_->setTextColor(UIColor::grayColor());
    content_->addSubview(detailLabel_);
    setNeedsLayout();
  }
  return detailLabel_.get();
}

UIImageView* UITableViewCell::imageView() {
  if (!imageView_) {
    imageView_ = std::make_shared<UIImageView>();
    // Index 0 puts the image behind the labels, whichever was made first.
    content_->insertSubview(imageView_, 0);
    setNeedsLayout();
  }
  return imageView_.get();
}

void UITableViewCell::setBackgroundView(std::shared_ptr<UIView> v) {
  if (background_) background_->removeFromSuperview();
  background_ = std::move(v);
  if (background_) {
    background_->setFrame(bounds());
    // Index 0 is beneath the content view, and it pushes a selected background already present up
    // to index 1.
    insertSubview(background_, 0);
  }
  refreshSelectionLook();
}

void UITableViewCell::setSelectedBackgroundView(std::shared_ptr<UIView> v) {
  if (selectedBackground_) selectedBackground_->removeFromSuperview();
  selectedBackground_ = std::move(v);
  if (selectedBackground_) {
    selectedBackground_->setFrame(bounds());
    // The order from the back is background, selected background, content, so the selected one
    // covers the plain one but not the text.
    insertSubview(selectedBackground_, background_ ? 1 : 0);
  }
  refreshSelectionLook();
}

// Selection and highlight share one look, so both setters and both background setters end here. A
// newly set selected background is hidden at once unless the cell is on. Style None keeps the
// normal look while the flags still change.
void UITableViewCell::refreshSelectionLook() {
  bool on = (selected_ || highlighted_) && selectionStyle_ != UITableViewCellSelectionStyle::None;
  if (selectedBackground_) selectedBackground_->setHidden(!on);
  if (textLabel_) textLabel_->setHighlighted(on);
  if (detailLabel_) detailLabel_->setHighlighted(on);
  setNeedsDisplay();
}

void UITableViewCell::setSelected(bool s, bool) {
  selected_ = s;
  refreshSelectionLook();
}

void UITableViewCell::setHighlighted(bool h, bool) {
  highlighted_ = h;
  refreshSelectionLook();
}

// Clears what the table put on the cell: delete button, fade, selection and highlight. Text, image
// and accessory stay, so the data source has to set them again on a reused cell.
void UITableViewCell::prepareForReuse() {
  hideDeleteButton();
  setAlpha(1);
  setSelected(false, false);
  setHighlighted(false, false);
}

void UITableViewCell::layoutSubviews() {
  CGRect b = bounds();
  double accessoryWidth = accessory_ == UITableViewCellAccessoryType::None ? 0 : 30;
  double deleteWidth = deleteButton_ ? 82 : 0;
  // The content view gives up room on the right: a 320 wide cell leaves it 290 with an accessory
  // and 208 with a delete button as well.
  content_->setFrame(CGRectMake(0, 0, b.size.width - accessoryWidth - deleteWidth, b.size.height));
  if (background_) background_->setFrame(b);
  if (selectedBackground_) selectedBackground_->setFrame(b);
  double x = 10;
  CGRect cb = content_->bounds();
  if (imageView_ && imageView_->image()) {
    CGSize is = imageView_->image()->size();
    // The image shrinks to the cell's height and keeps its proportions, but does not grow: 88 x 88
    // in a 44 high cell becomes 44 x 44, and the text then starts at x = 64. The height test
    // avoids a division by zero.
    double h = std::min(is.height, cb.size.height);
    double w = is.height > 0 ? is.width * h / is.height : is.width;
    imageView_->setFrame(CGRectMake(x, (cb.size.height - h) / 2, w, h));
    x += w + 10;
  }
  // The 10 is the right margin. In a narrow cell the width stops at zero instead of going
  // negative.
  double w = std::max(0.0, cb.size.width - x - 10);
  if (detailLabel_ && !detailLabel_->text().empty() && style_ == UITableViewCellStyle::Subtitle) {
    // The two lines meet at the middle: in a 44 high cell the title covers 0 to 22 and the detail
    // 22 to 42.
    if (textLabel_) textLabel_->setFrame(CGRectMake(x, cb.size.height / 2 - 22, w, 22));
    detailLabel_->setFrame(CGRectMake(x, cb.size.height / 2, w, 20));
  } else {
    if (textLabel_) textLabel_->setFrame(CGRectMake(x, 0, w, cb.size.height));
    // Outside the subtitle layout the detail takes the right half of the text area: with 320 of
    // content and no image, w is 300 and it starts at 160.
    if (detailLabel_) detailLabel_->setFrame(CGRectMake(x + w / 2, 0, w / 2, cb.size.height));
  }
  // The button starts 5 points after the 82 point strip reserved above begins and ends 10 points
  // before the cell's edge.
  if (deleteButton_) deleteButton_->setFrame(CGRectMake(b.size.width - 77, (b.size.height - 30) / 2, 67, 30));
}

void UITableViewCell::draw(cairo_t* cr, const CGRect& b) const {
  // A selected background view replaces the painted colour, so nothing is filled when there is
  // one.
  bool on = (selected_ || highlighted_) && !selectedBackground_;
  if (on && selectionStyle_ != UITableViewCellSelectionStyle::None) {
    if (selectionStyle_ == UITableViewCellSelectionStyle::Gray)
      cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
    else
      cairo_set_source_rgb(cr, 0.02, 0.46, 0.89);
    cairo_rectangle(cr, b.origin.x, b.origin.y, b.size.width, b.size.height);
    cairo_fill(cr);
  }
  if (accessory_ == UITableViewCellAccessoryType::DisclosureIndicator) {
    // The arrow is drawn on the cell itself, inside the 30 points that layoutSubviews() keeps
    // clear of content: in a 320 wide cell it spans x from 298 to 304.
    double x = b.origin.x + b.size.width - 18, y = b.origin.y + b.size.height / 2;
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    cairo_set_line_width(cr, 2.5);
    cairo_move_to(cr, x - 4, y - 6);
    cairo_line_to(cr, x + 2, y);
    cairo_line_to(cr, x - 4, y + 6);
    cairo_stroke(cr);
  } else if (accessory_ == UITableViewCellAccessoryType::Checkmark) {
    double x = b.origin.x + b.size.width - 22, y = b.origin.y + b.size.height / 2;
    cairo_set_source_rgb(cr, 0.2, 0.3, 0.5);
    cairo_set_line_width(cr, 2.5);
    cairo_move_to(cr, x - 6, y);
    cairo_line_to(cr, x - 1, y + 5);
    cairo_line_to(cr, x + 7, y - 6);
    cairo_stroke(cr);
  }
}

void UITableViewCell::showDeleteButton(std::function<void()> onDelete) {
  // Removing an earlier button first means the cell holds one at a time, with the latest callback.
  hideDeleteButton();
  deleteButton_ = std::make_shared<UIButton>();
  deleteButton_->setBackgroundColor(UIColor::colorWithRed(0.85, 0.1, 0.1, 1));
  deleteButton_->layer()->setCornerRadius(5);
  deleteButton_->setTitle("Delete", UIControlStateNormal);
  deleteButton_->addTarget(this, [onDelete](UIControl*) { onDelete(); }, UIControlEventTouchUpInside);
  addSubview(deleteButton_);
  setNeedsLayout();
  // Laying out now gives the button its frame and narrows the content before the next drawing.
  layoutIfNeeded();
}

void UITableViewCell::hideDeleteButton() {
  if (!deleteButton_) return;
  deleteButton_->removeFromSuperview();
  deleteButton_.reset();
  setNeedsLayout();
}

// ---- UITableView ----------------------------------------------------------------------------

UITableView::UITableView() {
  setBackgroundColor(UIColor::whiteColor());
  setAlwaysBounceVertical(true);
}

UITableView::UITableView(const CGRect& frame, UITableViewStyle style) : UITableView() {
  style_ = style;
  setFrame(frame);
}

// One object serves as table delegate and scroll delegate. The scroll view stores a plain pointer,
// so the delegate must be unset before it is destroyed.
void UITableView::setDelegate(UITableViewDelegate* d) {
  tableDelegate_ = d;
  UIScrollView::setDelegate(d);
}

void UITableView::setBackgroundView(std::shared_ptr<UIView> v) {
  if (backgroundView_) backgroundView_->removeFromSuperview();
  backgroundView_ = std::move(v);
  if (backgroundView_) {
    backgroundView_->setFrame(bounds());
    // Touches on the background pass to the table, which handles them itself.
    backgroundView_->setUserInteractionEnabled(false);
    insertSubview(backgroundView_, 0);
  }
}

void UITableView::setTableHeaderView(std::shared_ptr<UIView> v) {
  if (tableHeader_) tableHeader_->removeFromSuperview();
  tableHeader_ = std::move(v);
  if (tableHeader_) addSubview(tableHeader_);
  // The header's height shifts the rows below it, so the geometry is rebuilt. Before the first
  // load this is left to layoutRows().
  if (loaded_) reloadData();
}

void UITableView::setTableFooterView(std::shared_ptr<UIView> v) {
  if (tableFooter_) tableFooter_->removeFromSuperview();
  tableFooter_ = std::move(v);
  if (tableFooter_) addSubview(tableFooter_);
  if (loaded_) reloadData();
}

void UITableView::setEditing(bool e, bool animated) {
  editing_ = e;
  // Leaving editing also closes an open delete button, whose cell may have scrolled away in the
  // meantime.
  if (!e && deleteShownFor_) {
    if (auto c = cellForRowAtIndexPath(*deleteShownFor_)) c->hideDeleteButton();
    deleteShownFor_.reset();
  }
}

// Answers from the geometry last built, not from the data source, so it shows new data after a
// rebuild. A section out of range has 0 rows.
int UITableView::numberOfRowsInSection(int section) const {
  if (section < 0 || section >= static_cast<int>(sections_.size())) return 0;
  return static_cast<int>(sections_[section].rowTops.size());
}

// Walks the sections from top to bottom with y as the running edge. With a 50 high table header, a
// 22 high section header and two 44 high rows, the rows start at 72 and 116 and the content is 160
// high. It asks for the height of each row, so its cost grows with the table. It does not renumber
// visible_; callers do that first.
void UITableView::rebuildGeometry() {
  sections_.clear();
  indexTitles_.clear();
  if (!dataSource_) {
    setContentSize(CGSizeMake(bounds().size.width, 0));
    return;
  }
  double y = tableHeader_ ? tableHeader_->bounds().size.height : 0;
  int n = std::max(0, dataSource_->numberOfSectionsInTableView(this));
  for (int s = 0; s < n; ++s) {
    Section sec;
    sec.title = dataSource_->tableViewTitleForHeaderInSection(this, s);
    double hh = tableDelegate_ ? tableDelegate_->tableViewHeightForHeaderInSection(this, s) : -1;
    // A negative height means that the delegate leaves the choice to the table: the default height
    // if the section has a header view or a title, otherwise none.
    if (hh < 0) {
      bool hasView = false;
      if (tableDelegate_) {
        auto hv = tableDelegate_->tableViewViewForHeaderInSection(this, s);
        hasView = hv != nullptr;
        // Kept so that layoutRows() finds the view and need not ask for it again.
        if (hv) headers_[s] = hv;
      }
      hh = (hasView || !sec.title.empty()) ? headerHeight_ : 0;
    }
    sec.headerTop = y;
    sec.headerHeight = hh;
    y += hh;
    int rows = std::max(0, dataSource_->tableViewNumberOfRowsInSection(this, s));
    for (int r = 0; r < rows; ++r) {
      double h = tableDelegate_ ? tableDelegate_->tableViewHeightForRowAtIndexPath(this, {s, r}) : -1;
      // A negative answer, or no delegate, gives the table's common row height.
      if (h < 0) h = rowHeight_;
      sec.rowTops.push_back(y);
      sec.rowHeights.push_back(h);
      y += h;
    }
    sections_.push_back(std::move(sec));
  }
  if (tableFooter_) {
    CGRect f = tableFooter_->frame();
    tableFooter_->setFrame(CGRectMake(0, y, bounds().size.width, f.size.height));
    y += f.size.height;
  }
  if (tableHeader_) {
    CGRect f = tableHeader_->frame();
    tableHeader_->setFrame(CGRectMake(0, 0, bounds().size.width, f.size.height));
  }
  indexTitles_ = dataSource_->sectionIndexTitlesForTableView(this);
  setContentSize(CGSizeMake(bounds().size.width, y));
}

// A cell without a reuse identifier leaves the table but does not enter the pool, as no request
// could find it there.
void UITableView::enqueue(const std::shared_ptr<UITableViewCell>& cell) {
  cell->removeFromSuperview();
  if (!cell->reuseIdentifier().empty()) reuse_[cell->reuseIdentifier()].push_back(cell);
}

// Takes the cell out of the pool, so it cannot be handed out twice, and resets it. Null means that
// the data source has to make a new cell.
std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(const std::string& id) {
  auto it = reuse_.find(id);
  if (it == reuse_.end() || it->second.empty()) return nullptr;
  auto cell = it->second.back();
  it->second.pop_back();
  cell->prepareForReuse();
  return cell;
}

void UITableView::reloadData() {
  // Set first because layoutRows() calls back here while the table is not loaded.
  loaded_ = true;
  // The cells enter the pool before layoutRows() asks for new ones, so the data source can reuse
  // them straight away.
  for (auto& [ip, cell] : visible_) enqueue(cell);
  visible_.clear();
  for (auto& [s, h] : headers_) h->removeFromSuperview();
  headers_.clear();
  deleteShownFor_.reset();
  rebuildGeometry();
  // Keep the offset inside the new content.
  CGPoint mx = maximumContentOffset();
  CGPoint off = contentOffset();
  // With a largest offset of 300, an offset of 500 becomes 300. The inner max keeps the upper
  // limit from falling below the lower one, which std::clamp does not allow.
  CGPoint clamped = CGPointMake(std::clamp(off.x, 0.0, std::max(0.0, mx.x)), std::clamp(off.y, 0.0, std::max(0.0, mx.y)));
  if (clamped != off) setContentOffset(clamped);
  // The selection is kept by position: it survives if the new data still has a row there.
  if (selected_ && (selected_->section >= numberOfSections() || selected_->row >= numberOfRowsInSection(selected_->section)))
    selected_.reset();
  layoutRows();
}

// Makes the subviews match the bounds. It runs on each bounds change once loaded, so it asks the
// data source just for rows that have no cell yet. The first call loads the data.
void UITableView::layoutRows() {
  if (!dataSource_) return;
  if (!loaded_) {
    reloadData();
    return;
  }
  // The callbacks below could release the last outside reference to the table; this one keeps it
  // alive until the end.
  auto keep = sharedFromThis();
  CGRect b = bounds();
  double top = b.origin.y, bottom = b.origin.y + b.size.height;
  std::set<NSIndexPath> wanted;
  for (int s = 0; s < static_cast<int>(sections_.size()); ++s) {
    const Section& sec = sections_[s];
    for (int r = 0; r < static_cast<int>(sec.rowTops.size()); ++r) {
      double y0 = sec.rowTops[r], y1 = y0 + sec.rowHeights[r];
      // A row that just touches an edge is not wanted: with bounds from 100 to 300, a row from 56
      // to 100 is left out and one from 57 to 101 is in.
      if (y1 > top && y0 < bottom) wanted.insert({s, r});
    }
  }
  // Cells that left go to the pool before new ones are requested, so a scroll can serve the
  // incoming row with the cell that just went out.
  for (auto it = visible_.begin(); it != visible_.end();) {
    if (!wanted.count(it->first)) {
      enqueue(it->second);
      it = visible_.erase(it);
    } else {
      ++it;
    }
  }
  for (const NSIndexPath& ip : wanted) {
    std::shared_ptr<UITableViewCell> cell;
    auto found = visible_.find(ip);
    if (found != visible_.end()) {
      cell = found->second;
    } else {
      cell = dataSource_->tableViewCellForRowAtIndexPath(this, ip);
      // A null cell leaves the row blank; the next layout asks again.
      if (!cell) continue;
      // Entered before the delegate is told, so that cellForRowAtIndexPath() finds the cell during
      // that call.
      visible_[ip] = cell;
      // A reused cell comes back unselected, so the table's own record decides its look.
      cell->setSelected(selected_ && *selected_ == ip, false);
      if (tableDelegate_) tableDelegate_->tableViewWillDisplayCell(this, cell.get(), ip);
    }
    // Cells that stayed get a frame too, since the geometry may have changed under them.
    cell->setFrame(rectForRowAtIndexPath(ip));
    // Inserting near the back keeps new cells behind the section headers and other subviews but in
    // front of the background view.
    if (cell->superview() != this) insertSubview(cell, backgroundView_ ? 1 : 0);
    cell->layoutIfNeeded();
  }
  // Section headers float above the rows.
  for (int s = 0; s < static_cast<int>(sections_.size()); ++s) {
    const Section& sec = sections_[s];
    if (sec.headerHeight <= 0) continue;
    CGRect r = rectForHeaderInSection(s);
    bool onScreen = r.origin.y + r.size.height > top && r.origin.y < bottom;
    auto it = headers_.find(s);
    if (!onScreen) {
      // The view is detached but stays in headers_, ready for when the section returns.
      if (it != headers_.end()) it->second->removeFromSuperview();
      continue;
    }
    std::shared_ptr<UIView> hv = it != headers_.end() ? it->second : nullptr;
    if (!hv) {
      if (tableDelegate_) hv = tableDelegate_->tableViewViewForHeaderInSection(this, s);
      if (!hv) {
        auto label = std::make_shared<UILabel>();
        label->setText("  " + sec.title);
        label->setFont(UIFont::boldSystemFontOfSize(16));
        label->setTextColor(UIColor::whiteColor());
        label->setBackgroundColor(UIColor::colorWithRed(0.55, 0.6, 0.66, 0.9));
        hv = label;
      }
      headers_[s] = hv;
    }
    hv->setFrame(r);
    if (hv->superview() != this) addSubview(hv);
    // Repeated on each layout so that the header stays above views added since the last one.
    bringSubviewToFront(hv.get());
  }
}

void UITableView::layoutSubviews() {
  // The bounds origin moves with the scrolling, so the background is set to the current bounds to
  // stay in place on screen.
  if (backgroundView_) backgroundView_->setFrame(bounds());
  layoutRows();
}

void UITableView::boundsDidChange(const CGRect& old) {
  UIScrollView::boundsDidChange(old);
  // Rows follow a scroll at once. Before the first load, a frame set during construction must not
  // start requests for data.
  if (loaded_) layoutRows();
}

// Null for a row that is off screen, even if it exists in the data.
std::shared_ptr<UITableViewCell> UITableView::cellForRowAtIndexPath(NSIndexPath ip) const {
  auto it = visible_.find(ip);
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<UITableViewCell>> UITableView::visibleCells() const {
  std::vector<std::shared_ptr<UITableViewCell>> r;
  for (auto& [ip, c] : visible_) r.push_back(c);
  return r;
}

std::vector<NSIndexPath> UITableView::indexPathsForVisibleRows() const {
  std::vector<NSIndexPath> r;
  for (auto& [ip, c] : visible_) r.push_back(ip);
  return r;
}

std::optional<NSIndexPath> UITableView::indexPathForCell(const UITableViewCell* cell) const {
  for (auto& [ip, c] : visible_)
    if (c.get() == cell) return ip;
  return std::nullopt;
}

// Looks at y alone. A row includes its top edge but not its bottom one, so with 44 high rows from
// 0, y = 44 is row 1. The place of a section header and the space below the last row give no row.
std::optional<NSIndexPath> UITableView::indexPathForRowAtPoint(CGPoint p) const {
  for (int s = 0; s < static_cast<int>(sections_.size()); ++s) {
    const Section& sec = sections_[s];
    for (int r = 0; r < static_cast<int>(sec.rowTops.size()); ++r)
      if (p.y >= sec.rowTops[r] && p.y < sec.rowTops[r] + sec.rowHeights[r]) return NSIndexPath{s, r};
  }
  return std::nullopt;
}

CGRect UITableView::rectForRowAtIndexPath(NSIndexPath ip) const {
  if (ip.section < 0 || ip.section >= static_cast<int>(sections_.size())) return CGRectZero;
  const Section& sec = sections_[ip.section];
  if (ip.row < 0 || ip.row >= static_cast<int>(sec.rowTops.size())) return CGRectZero;
  return CGRectMake(0, sec.rowTops[ip.row], bounds().size.width, sec.rowHeights[ip.row]);
}

CGRect UITableView::rectForHeaderInSection(int section) const {
  if (section < 0 || section >= static_cast<int>(sections_.size())) return CGRectZero;
  const Section& sec = sections_[section];
  double y = sec.headerTop;
  // A plain table keeps the header of the section at the top in view while its rows scroll.
  if (style_ == UITableViewStyle::Plain) {
    double top = bounds().origin.y;
    double sectionEnd = sec.rowTops.empty() ? sec.headerTop + sec.headerHeight
                                            : sec.rowTops.back() + sec.rowHeights.back();
    // The header rests at its own top, then follows the bounds, then is pushed out by the end of
    // its section. With a 22 high header at 100 and rows ending at 400, a bounds top of 50 gives
    // 100, 250 gives 250 and 390 gives 378.
    y = std::clamp(top, sec.headerTop, std::max(sec.headerTop, sectionEnd - sec.headerHeight));
  }
  return CGRectMake(0, y, bounds().size.width, sec.headerHeight);
}

// Covers the header at its resting place, not where a plain table floats it, down to the end of
// the last row.
CGRect UITableView::rectForSection(int section) const {
  if (section < 0 || section >= static_cast<int>(sections_.size())) return CGRectZero;
  const Section& sec = sections_[section];
  double end = sec.rowTops.empty() ? sec.headerTop + sec.headerHeight : sec.rowTops.back() + sec.rowHeights.back();
  return CGRectMake(0, sec.headerTop, bounds().size.width, end - sec.headerTop);
}

void UITableView::scrollToRowAtIndexPath(NSIndexPath ip, UITableViewScrollPosition pos, bool animated) {
  CGRect r = rectForRowAtIndexPath(ip);
  CGRect b = bounds();
  CGPoint off = b.origin;
  switch (pos) {
    case UITableViewScrollPosition::Top: off.y = r.origin.y; break;
    // Lines up the centres: a 44 high row at 440 in a 400 high view gives 440 + 22 - 200 = 262.
    case UITableViewScrollPosition::Middle: off.y = r.origin.y + r.size.height / 2 - b.size.height / 2; break;
    case UITableViewScrollPosition::Bottom: off.y = r.origin.y + r.size.height - b.size.height; break;
    case UITableViewScrollPosition::None: scrollRectToVisible(r, animated); return;
  }
  CGPoint mx = maximumContentOffset();
  // Rows near either end cannot reach the wished position, so the offset stops at the content's
  // limits.
  off.y = std::clamp(off.y, 0.0, std::max(0.0, mx.y));
  setContentOffset(off, animated);
}

// Selection by the program: the delegate is not told, unlike in userSelect(). A row without a cell
// is recorded here and gets its look when layoutRows() fetches the cell.
void UITableView::selectRowAtIndexPath(NSIndexPath ip, bool animated, UITableViewScrollPosition pos) {
  if (selected_ && *selected_ != ip) {
    if (auto c = cellForRowAtIndexPath(*selected_)) c->setSelected(false, animated);
  }
  selected_ = ip;
  if (auto c = cellForRowAtIndexPath(ip)) c->setSelected(true, animated);
  if (pos != UITableViewScrollPosition::None) scrollToRowAtIndexPath(ip, pos, animated);
}

void UITableView::deselectRowAtIndexPath(NSIndexPath ip, bool animated) {
  if (auto c = cellForRowAtIndexPath(ip)) c->setSelected(false, animated);
  if (selected_ && *selected_ == ip) selected_.reset();
}

// Selection by a tap. The delegate hears of the old row's deselection before the new row is
// selected. Tapping the row already selected skips that part but still reports a selection.
void UITableView::userSelect(NSIndexPath ip) {
  auto keep = sharedFromThis();
  if (selected_ && *selected_ != ip) {
    // Copied because deselectRowAtIndexPath() clears selected_, and the delegate still needs the
    // path.
    NSIndexPath old = *selected_;
    deselectRowAtIndexPath(old, false);
    if (tableDelegate_) tableDelegate_->tableViewDidDeselectRowAtIndexPath(this, old);
  }
  selectRowAtIndexPath(ip, false, UITableViewScrollPosition::None);
  if (tableDelegate_) tableDelegate_->tableViewDidSelectRowAtIndexPath(this, ip);
}

// The paths use the numbering before the deletion, while rebuildGeometry() reads the data source,
// which must have dropped the rows by then.
void UITableView::deleteRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation animation) {
  auto keep = sharedFromThis();
  std::set<NSIndexPath> gone(paths.begin(), paths.end());
  // Move the visible cells to their new index paths; fade the deleted ones out.
  std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> moved;
  for (auto& [ip, cell] : visible_) {
    if (gone.count(ip)) {
      cell->hideDeleteButton();
      leaving_.push_back(cell);
      continue;
    }
    // A row moves up by the number of deleted rows above it in its section: with rows 1 and 3
    // gone, row 4 becomes row 2.
    int shift = 0;
    for (auto& g : gone)
      if (g.section == ip.section && g.row < ip.row) ++shift;
    moved[{ip.section, ip.row - shift}] = cell;
  }
  visible_ = std::move(moved);
  if (selected_ && gone.count(*selected_)) selected_.reset();
  deleteShownFor_.reset();
  rebuildGeometry();
  std::vector<std::shared_ptr<UITableViewCell>> fading = leaving_;
  leaving_.clear();
  // Holding `keep` lets the table outlive the fade. The cells stay subviews until then, and get
  // their alpha back before they enter the pool.
  auto finish = [this, fading, keep](bool) {
    for (auto& c : fading) {
      c->setAlpha(1);
      enqueue(c);
    }
  };
  if (animation == UITableViewRowAnimation::None) {
    finish(true);
  } else {
    UIView::animateWithDuration(0.3, [fading] {
      for (auto& c : fading) c->setAlpha(0);
    }, finish);
  }
  // The rows below move up into place.
  UIView::animateWithDuration(animation == UITableViewRowAnimation::None ? 0.0 : 0.3, [this] {
    // The remaining cells get their new frames inside the animation. This comes before
    // layoutRows(), which sets the same frames without one and fetches cells for the rows that
    // move into view.
    for (auto& [ip, cell] : visible_) cell->setFrame(rectForRowAtIndexPath(ip));
  }, nullptr);
  layoutRows();
}

// The paths use the numbering after the insertion, and the data source must already have the rows.
// The animation argument is not used.
void UITableView::insertRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation) {
  std::set<NSIndexPath> added(paths.begin(), paths.end());
  std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> moved;
  for (auto& [ip, cell] : visible_) {
    int shift = 0;
    for (auto& a : added)
      if (a.section == ip.section && a.row <= ip.row + shift) ++shift;
    moved[{ip.section, ip.row + shift}] = cell;
  }
  visible_ = std::move(moved);
  rebuildGeometry();
  layoutRows();
}

void UITableView::reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation) {
  for (auto& ip : paths) {
    auto it = visible_.find(ip);
    // A row off screen needs no work here, as its cell is requested when it scrolls into view.
    if (it == visible_.end()) continue;
    enqueue(it->second);
    visible_.erase(it);
  }
  // The new content may have another height, so the rows below are placed afresh before the
  // missing cells are fetched.
  rebuildGeometry();
  layoutRows();
}

CGRect UITableView::sectionIndexRect() const {
  CGRect b = bounds();
  if (indexTitles_.empty()) return CGRectZero;
  // A 20 point strip at the right edge of the bounds, so it stays put on screen while the content
  // scrolls.
  return CGRectMake(b.origin.x + b.size.width - 20, b.origin.y, 20, b.size.height);
}

void UITableView::jumpToIndexEntry(CGPoint p) {
  CGRect r = sectionIndexRect();
  if (indexTitles_.empty() || !dataSource_) return;
  int n = static_cast<int>(indexTitles_.size());
  // Divides the strip evenly among the titles: 26 titles in 416 points get 16 each, so a touch 40
  // below the top gives entry 2. The clamp covers a finger that slides past either end.
  int i = std::clamp(static_cast<int>((p.y - r.origin.y) / (r.size.height / n)), 0, n - 1);
  int s = dataSource_->tableViewSectionForSectionIndexTitle(this, indexTitles_[i], i);
  // The data source picks the section for a title, so its answer is checked before it indexes
  // sections_.
  if (s < 0 || s >= numberOfSections()) return;
  CGPoint mx = maximumContentOffset();
  setContentOffset(CGPointMake(0, std::clamp(sections_[s].headerTop, 0.0, std::max(0.0, mx.y))));
}

// Closes the button and passes the request on. The table does not remove the row itself; that is
// up to the data source.
void UITableView::commitDelete(NSIndexPath ip) {
  auto keep = sharedFromThis();
  if (auto c = cellForRowAtIndexPath(ip)) c->hideDeleteButton();
  deleteShownFor_.reset();
  if (dataSource_) dataSource_->tableViewCommitEditingStyle(this, UITableViewCellEditingStyle::Delete, ip);
}

// The index strip comes first, then an open delete button, then the row under the finger, which is
// highlighted but not yet selected.
void UITableView::touchesBegan(const UITouchSet& touches, UIEvent*) {
  auto t = touches.anyObject();
  if (!t) return;
  CGPoint p = t->locationInView(this);
  touchStart_ = p;
  touchMoved_ = false;
  touchInIndex_ = CGRectContainsPoint(sectionIndexRect(), p);
  if (touchInIndex_) {
    jumpToIndexEntry(p);
    return;
  }
  touchRow_ = indexPathForRowAtPoint(p);
  // A touch anywhere else closes an open delete confirmation.
  if (deleteShownFor_ && (!touchRow_ || *touchRow_ != *deleteShownFor_)) {
    if (auto c = cellForRowAtIndexPath(*deleteShownFor_)) c->hideDeleteButton();
    deleteShownFor_.reset();
    // This touch is spent on closing the button, so forgetting the row keeps touchesEnded() from
    // selecting it.
    touchRow_.reset();
    return;
  }
  if (touchRow_ && allowsSelection_)
    if (auto c = cellForRowAtIndexPath(*touchRow_)) c->setHighlighted(true, false);
}

void UITableView::touchesMoved(const UITouchSet& touches, UIEvent*) {
  auto t = touches.anyObject();
  if (!t) return;
  CGPoint p = t->locationInView(this);
  if (touchInIndex_) {
    jumpToIndexEntry(p);
    return;
  }
  double dx = p.x - touchStart_.x, dy = p.y - touchStart_.y;
  // More than 8 points of travel rules out a tap, and coming back to the start does not undo that.
  if (std::hypot(dx, dy) > 8) touchMoved_ = true;
  if (!touchRow_) return;
  // A sideways swipe on an editable row offers its delete button.
  if (std::fabs(dx) > 30 && std::fabs(dy) < 20 && dataSource_ && !deleteShownFor_) {
    NSIndexPath ip = *touchRow_;
    bool can = dataSource_->tableViewCanEditRowAtIndexPath(this, ip) &&
               (!tableDelegate_ ||
                tableDelegate_->tableViewEditingStyleForRowAtIndexPath(this, ip) == UITableViewCellEditingStyle::Delete);
    if (auto c = cellForRowAtIndexPath(ip); c && can) {
      c->setHighlighted(false, false);
      // The table holds the cell and the cell holds this callback, so a strong reference would
      // form a cycle and keep the table alive.
      std::weak_ptr<UIView> weak = sharedFromThis();
      c->showDeleteButton([weak, ip] {
        if (auto s = std::static_pointer_cast<UITableView>(weak.lock())) s->commitDelete(ip);
      });
      deleteShownFor_ = ip;
      // Without this the lift of the finger would go on to handle the row as touched.
      touchRow_.reset();
    }
  }
}

void UITableView::touchesEnded(const UITouchSet& touches, UIEvent*) {
  if (touchInIndex_) {
    touchInIndex_ = false;
    return;
  }
  if (!touchRow_) return;
  NSIndexPath ip = *touchRow_;
  // Forgotten before userSelect() calls the delegate, so the touch is finished whatever the
  // delegate does.
  touchRow_.reset();
  if (auto c = cellForRowAtIndexPath(ip)) c->setHighlighted(false, false);
  if (!touchMoved_ && allowsSelection_) userSelect(ip);
}

// Ends the touch without a selection and takes the highlight back. An open delete button stays.
void UITableView::touchesCancelled(const UITouchSet&, UIEvent*) {
  if (touchRow_)
    if (auto c = cellForRowAtIndexPath(*touchRow_)) c->setHighlighted(false, false);
  touchRow_.reset();
  touchInIndex_ = false;
}

void UITableView::draw(cairo_t* cr, const CGRect& b) const {
  if (separatorStyle_ == UITableViewCellSeparatorStyle::SingleLine && !separatorColor_.isClear()) {
    if (separatorColor_.isPattern()) {
      // A pattern is an image, so it is painted row by row instead of being filled as one path.
      for (auto& sec : sections_)
        for (std::size_t r = 0; r < sec.rowTops.size(); ++r)
          paintPattern(cr, *separatorColor_.patternImage(),
                       CGRectMake(0, sec.rowTops[r] + sec.rowHeights[r] - 1, b.size.width, 1), 0);
    } else {
      cairo_set_source_rgba(cr, separatorColor_.red(), separatorColor_.green(), separatorColor_.blue(),
                            separatorColor_.alpha());
      for (auto& sec : sections_)
        for (std::size_t r = 0; r < sec.rowTops.size(); ++r) {
          // The line is the last point inside the row: a row from 0 to 44 has it from 43 to 44.
          // Rows outside the drawn area are skipped, with one point to spare at the bottom for a
          // line that just reaches in.
          double y = sec.rowTops[r] + sec.rowHeights[r];
          if (y < b.origin.y || y > b.origin.y + b.size.height + 1) continue;
          cairo_rectangle(cr, 0, y - 1, b.size.width, 1);
        }
      // One fill draws the lines gathered above.
      cairo_fill(cr);
    }
  }
}

// Handles the table's own keys and leaves the others to the scroll view, whose result tells
// whether the key was known.
bool UITableView::applyNibProperty(const std::string& key, const nlohmann::json& v, NibContext& ctx) {
  if (key == "rowHeight") setRowHeight(ctx.number(key, v));
  else if (key == "sectionHeaderHeight") setSectionHeaderHeight(ctx.number(key, v));
  else if (key == "separatorStyle") {
    std::string s = ctx.string(key, v);
    if (s == "none") setSeparatorStyle(UITableViewCellSeparatorStyle::None);
    else if (s == "singleLine") setSeparatorStyle(UITableViewCellSeparatorStyle::SingleLine);
    else ctx.fail(key, "unknown separator style \"" + s + "\"");
  } else if (key == "separatorColor") setSeparatorColor(ctx.color(key, v));
  else if (key == "allowsSelection") setAllowsSelection(ctx.boolean(key, v));
  else return UIScrollView::applyNibProperty(key, v, ctx);
  return true;
}

}  // namespace platform
