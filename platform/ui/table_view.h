/*
 * Sets out the contract between a table, its cells and the two objects it works with. The data
 * source has to supply row counts and cells, while the delegate's methods here have defaults, so
 * it can answer as little as it likes. The table holds both through plain pointers and owns
 * neither, but shares ownership of the cells it shows, queues or fades out. Rows are named by
 * NSIndexPath throughout, which is a position and not an identity: once rows are deleted or
 * inserted, a remembered path may name another row.
 */
#pragma once
// UITableView: sections of rows in a scroll view. Only the rows on screen have cells; cells
// that leave are queued by reuse identifier for dequeueReusableCellWithIdentifier. Headers,
// a section index, selection, swipe-to-delete and deleting rows with a fade are handled here.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"

namespace platform {

// Declared ahead because the data source and delegate interfaces take table pointers before the
// class itself is defined.
class UITableView;

// Each enum is scoped, so it does not convert to int by itself. The long constants beside it are
// the same values under flat names, and Value1 and Value2 have no such name here, so they need the
// scoped spelling.
enum class UITableViewCellStyle { Default = 0, Value1, Value2, Subtitle };
inline constexpr UITableViewCellStyle UITableViewCellStyleDefault = UITableViewCellStyle::Default;
inline constexpr UITableViewCellStyle UITableViewCellStyleSubtitle = UITableViewCellStyle::Subtitle;
enum class UITableViewCellSelectionStyle { None = 0, Blue, Gray };
inline constexpr UITableViewCellSelectionStyle UITableViewCellSelectionStyleNone = UITableViewCellSelectionStyle::None;
inline constexpr UITableViewCellSelectionStyle UITableViewCellSelectionStyleBlue = UITableViewCellSelectionStyle::Blue;
inline constexpr UITableViewCellSelectionStyle UITableViewCellSelectionStyleGray = UITableViewCellSelectionStyle::Gray;
enum class UITableViewCellAccessoryType { None = 0, DisclosureIndicator, DetailDisclosureButton, Checkmark };
inline constexpr UITableViewCellAccessoryType UITableViewCellAccessoryNone = UITableViewCellAccessoryType::None;
inline constexpr UITableViewCellAccessoryType UITableViewCellAccessoryDisclosureIndicator =
    UITableViewCellAccessoryType::DisclosureIndicator;
inline constexpr UITableViewCellAccessoryType UITableViewCellAccessoryCheckmark = UITableViewCellAccessoryType::Checkmark;
enum class UITableViewCellEditingStyle { None = 0, Delete, Insert };
inline constexpr UITableViewCellEditingStyle UITableViewCellEditingStyleNone = UITableViewCellEditingStyle::None;
inline constexpr UITableViewCellEditingStyle UITableViewCellEditingStyleDelete = UITableViewCellEditingStyle::Delete;
// Zero is Fade, not None: None counts up to 5 and Middle to 6, while Automatic is set apart at
// 100. A zeroed animation value therefore means a fade.
enum class UITableViewRowAnimation { Fade = 0, Right, Left, Top, Bottom, None, Middle, Automatic = 100 };
inline constexpr UITableViewRowAnimation UITableViewRowAnimationFade = UITableViewRowAnimation::Fade;
inline constexpr UITableViewRowAnimation UITableViewRowAnimationNone = UITableViewRowAnimation::None;
enum class UITableViewScrollPosition { None = 0, Top, Middle, Bottom };
inline constexpr UITableViewScrollPosition UITableViewScrollPositionNone = UITableViewScrollPosition::None;
inline constexpr UITableViewScrollPosition UITableViewScrollPositionTop = UITableViewScrollPosition::Top;
inline constexpr UITableViewScrollPosition UITableViewScrollPositionMiddle = UITableViewScrollPosition::Middle;
inline constexpr UITableViewScrollPosition UITableViewScrollPositionBottom = UITableViewScrollPosition::Bottom;
enum class UITableViewCellSeparatorStyle { None = 0, SingleLine };
inline constexpr UITableViewCellSeparatorStyle UITableViewCellSeparatorStyleNone = UITableViewCellSeparatorStyle::None;
inline constexpr UITableViewCellSeparatorStyle UITableViewCellSeparatorStyleSingleLine =
    UITableViewCellSeparatorStyle::SingleLine;
enum class UITableViewStyle { Plain = 0, Grouped };

class UITableViewCell : public UIView {
 public:
  UITableViewCell(UITableViewCellStyle style, std::string reuseIdentifier);
  const char* className() const override { return "UITableViewCell"; }
  const std::string& reuseIdentifier() const { return reuseId_; }
  // Borrowed from the cell, which keeps the owning pointer; do not hold it longer than the cell.
  UIView* contentView() const { return content_.get(); }
  // Made on first use, as on the phone.
  UILabel* textLabel();
  UILabel* detailTextLabel();
  UIImageView* imageView();
  UITableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
  // Stores the style and nothing more; unlike setAccessoryType it asks for no redraw.
  void setSelectionStyle(UITableViewCellSelectionStyle s) { selectionStyle_ = s; }
  UITableViewCellAccessoryType accessoryType() const { return accessory_; }
  void setAccessoryType(UITableViewCellAccessoryType a) { accessory_ = a; setNeedsDisplay(); }
  std::shared_ptr<UIView> backgroundView() const { return background_; }
  void setBackgroundView(std::shared_ptr<UIView> v);
  std::shared_ptr<UIView> selectedBackgroundView() const { return selectedBackground_; }
  void setSelectedBackgroundView(std::shared_ptr<UIView> v);
  bool selected() const { return selected_; }
  bool isSelected() const { return selected_; }
  // Forwards to the virtual form, so a subclass overrides just the two-argument version and sees
  // both calls. Such an override hides this overload for callers using the subclass type, unless
  // it adds a using-declaration.
  void setSelected(bool s) { setSelected(s, false); }
  virtual void setSelected(bool s, bool animated);
  bool highlighted() const { return highlighted_; }
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool h, bool animated);
  // The button's existence is the state. There is no second flag to keep in step, so hiding the
  // confirmation has to drop the pointer as well as the view.
  bool showingDeleteConfirmation() const { return deleteButton_ != nullptr; }
  virtual void prepareForReuse();
  void layoutSubviews() override;
  void draw(cairo_t* cr, const CGRect& bounds) const override;

  // Table side.
  void showDeleteButton(std::function<void()> onDelete);
  void hideDeleteButton();
  // Null while no delete confirmation is showing.
  UIButton* deleteButton() const { return deleteButton_.get(); }

 private:
  void refreshSelectionLook();
  UITableViewCellStyle style_;
  std::string reuseId_;
  std::shared_ptr<UIView> content_;
  std::shared_ptr<UILabel> textLabel_, detailLabel_;
  std::shared_ptr<UIImageView> imageView_;
  std::shared_ptr<UIView> background_, selectedBackground_;
  std::shared_ptr<UIButton> deleteButton_;
  // Needs its initializer: the enum's zero is None, yet a cell that is never told otherwise is
  // Blue.
  UITableViewCellSelectionStyle selectionStyle_ = UITableViewCellSelectionStyle::Blue;
  UITableViewCellAccessoryType accessory_ = UITableViewCellAccessoryType::None;
  bool selected_ = false, highlighted_ = false;
};

// A source that implements only the two pure virtual methods gets one section with no title, no
// section index and no editing.
class UITableViewDataSource {
 public:
  virtual ~UITableViewDataSource() = default;
  virtual int numberOfSectionsInTableView(UITableView* tv) { return 1; }
  virtual int tableViewNumberOfRowsInSection(UITableView* tv, int section) = 0;
  virtual std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tv, NSIndexPath ip) = 0;
  // Empty: no header title.
  virtual std::string tableViewTitleForHeaderInSection(UITableView* tv, int section) { return {}; }
  // Empty: no section index.
  virtual std::vector<std::string> sectionIndexTitlesForTableView(UITableView* tv) { return {}; }
  // The default pairs the nth title with the nth section. Override it when the two lists differ:
  // with 26 letters over 5 sections, tapping the last letter would give 25, while the last section
  // is 4.
  virtual int tableViewSectionForSectionIndexTitle(UITableView* tv, const std::string& title, int index) {
    return index;
  }
  // By default one answer covers the whole table: rows are editable exactly when
  // respondsToCommitEditing says so. Override this to exempt single rows.
  virtual bool tableViewCanEditRowAtIndexPath(UITableView* tv, NSIndexPath ip) { return respondsToCommitEditing(); }
  // C++ cannot ask whether a virtual method was overridden, so a source that implements this must
  // also return true from respondsToCommitEditing.
  virtual void tableViewCommitEditingStyle(UITableView* tv, UITableViewCellEditingStyle style, NSIndexPath ip) {}
  // Whether tableViewCommitEditingStyle is implemented (swipe-to-delete is offered only then).
  virtual bool respondsToCommitEditing() const { return false; }
  virtual bool tableViewCanMoveRowAtIndexPath(UITableView* tv, NSIndexPath ip) { return false; }
};

// Extends the scroll view's delegate, so one object can receive both scrolling and row callbacks.
class UITableViewDelegate : public UIScrollViewDelegate {
 public:
  // A negative answer means "not answered": the table's rowHeight / header height applies.
  virtual double tableViewHeightForRowAtIndexPath(UITableView* tv, NSIndexPath ip) { return -1; }
  // Zero counts as an answer, a header without height; only a negative value falls back to the
  // table's own setting.
  virtual double tableViewHeightForHeaderInSection(UITableView* tv, int section) { return -1; }
  virtual std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView* tv, int section) { return nullptr; }
  virtual void tableViewWillDisplayCell(UITableView* tv, UITableViewCell* cell, NSIndexPath ip) {}
  virtual void tableViewDidSelectRowAtIndexPath(UITableView* tv, NSIndexPath ip) {}
  virtual void tableViewDidDeselectRowAtIndexPath(UITableView* tv, NSIndexPath ip) {}
  // An editable row offers deletion unless the delegate says otherwise.
  virtual UITableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(UITableView* tv, NSIndexPath ip) {
    return UITableViewCellEditingStyle::Delete;
  }
  virtual std::string tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(UITableView* tv, NSIndexPath ip) {
    return "Delete";
  }
};

class UITableView : public UIScrollView {
 public:
  UITableView();
  explicit UITableView(const CGRect& frame, UITableViewStyle style = UITableViewStyle::Plain);
  const char* className() const override { return "UITableView"; }

  UITableViewDataSource* dataSource() const { return dataSource_; }
  // Only stores the pointer. Sections and cells already taken from an earlier source stay until
  // the table is reloaded, and the source must outlive its use here.
  void setDataSource(UITableViewDataSource* d) { dataSource_ = d; }
  UITableViewDelegate* delegate() const { return tableDelegate_; }
  void setDelegate(UITableViewDelegate* d);

  double rowHeight() const { return rowHeight_; }
  // Does not touch geometry already measured: after a change from 44 to 60, the heights held in
  // sections_ stay as they are until they are rebuilt.
  void setRowHeight(double h) { rowHeight_ = h; }
  double sectionHeaderHeight() const { return headerHeight_; }
  // Like setRowHeight, this leaves measured headers alone until the geometry is rebuilt.
  void setSectionHeaderHeight(double h) { headerHeight_ = h; }
  UITableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
  // Changes only the look, not any position, so a redraw is requested and no layout.
  void setSeparatorStyle(UITableViewCellSeparatorStyle s) { separatorStyle_ = s; setNeedsDisplay(); }
  const UIColor& separatorColor() const { return separatorColor_; }
  void setSeparatorColor(const UIColor& c) { separatorColor_ = c; setNeedsDisplay(); }
  bool allowsSelection() const { return allowsSelection_; }
  // Turning selection off does not clear a row that is already selected.
  void setAllowsSelection(bool a) { allowsSelection_ = a; }
  std::shared_ptr<UIView> backgroundView() const { return backgroundView_; }
  void setBackgroundView(std::shared_ptr<UIView> v);
  std::shared_ptr<UIView> tableHeaderView() const { return tableHeader_; }
  void setTableHeaderView(std::shared_ptr<UIView> v);
  std::shared_ptr<UIView> tableFooterView() const { return tableFooter_; }
  void setTableFooterView(std::shared_ptr<UIView> v);
  bool editing() const { return editing_; }
  bool isEditing() const { return editing_; }
  void setEditing(bool e, bool animated = false);

  void reloadData();
  std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);
  // The data source has already dropped these rows: the cells fade out (0.3 s) and the rows
  // below move up.
  void deleteRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation animation);
  void insertRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation animation);
  void reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation animation);
  // Records nothing, so the row calls cannot tell that they are inside a begin/end pair. Do not
  // count on them being gathered into one batch.
  void beginUpdates() {}
  // Goes straight to placing the rows; it does not itself ask for the geometry to be rebuilt.
  void endUpdates() { layoutRows(); }

  // Answers from the stored sections without asking the data source, so it is 0 before any are
  // loaded and can lag behind the source until the next rebuild.
  int numberOfSections() const { return static_cast<int>(sections_.size()); }
  int numberOfRowsInSection(int section) const;
  // Null when the row is not on screen.
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(NSIndexPath ip) const;
  std::vector<std::shared_ptr<UITableViewCell>> visibleCells() const;
  std::vector<NSIndexPath> indexPathsForVisibleRows() const;
  std::optional<NSIndexPath> indexPathForCell(const UITableViewCell* cell) const;
  // Optional because a point can miss every row, for instance on a header or below the last row.
  std::optional<NSIndexPath> indexPathForRowAtPoint(CGPoint p) const;
  CGRect rectForRowAtIndexPath(NSIndexPath ip) const;
  CGRect rectForSection(int section) const;
  CGRect rectForHeaderInSection(int section) const;
  void scrollToRowAtIndexPath(NSIndexPath ip, UITableViewScrollPosition pos, bool animated);

  // Read from the table's own record and not from a cell's flag, so the answer does not depend on
  // the row being on screen.
  std::optional<NSIndexPath> indexPathForSelectedRow() const { return selected_; }
  void selectRowAtIndexPath(NSIndexPath ip, bool animated, UITableViewScrollPosition pos);
  void deselectRowAtIndexPath(NSIndexPath ip, bool animated);

  // The section index strip at the right edge (titles from the data source).
  CGRect sectionIndexRect() const;

  void layoutSubviews() override;
  void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
  void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
  void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
  void draw(cairo_t* cr, const CGRect& bounds) const override;
  bool applyNibProperty(const std::string& key, const nlohmann::json& value, NibContext& ctx) override;

 protected:
  // The old bounds are there to compare with: scrolling moves only the origin, whereas a resize
  // changes the size and with it the room for each row.
  void boundsDidChange(const CGRect& old) override;

 private:
  // rowTops and rowHeights run in parallel, one entry per row, and must keep equal lengths.
  // Heights are kept row by row because the delegate may give each its own: with 44, 60 and 44,
  // the third row lies 104 below the first.
  struct Section {
    double headerTop = 0, headerHeight = 0;
    std::vector<double> rowTops, rowHeights;
    std::string title;
  };
  void rebuildGeometry();
  void layoutRows();
  void enqueue(const std::shared_ptr<UITableViewCell>& cell);
  void commitDelete(NSIndexPath ip);
  void userSelect(NSIndexPath ip);
  void jumpToIndexEntry(CGPoint p);

  // Not owned, and null until set, so code here must check before calling through it.
  UITableViewDataSource* dataSource_ = nullptr;
  UITableViewDelegate* tableDelegate_ = nullptr;
  UITableViewStyle style_ = UITableViewStyle::Plain;
  // Used wherever the delegate is absent or gives a negative height.
  double rowHeight_ = 44, headerHeight_ = 22;
  UITableViewCellSeparatorStyle separatorStyle_ = UITableViewCellSeparatorStyle::SingleLine;
  UIColor separatorColor_ = UIColor::colorWithWhite(0.88, 1);
  bool allowsSelection_ = true, editing_ = false, loaded_ = false;
  // Indexed by section number; its size is what numberOfSections reports.
  std::vector<Section> sections_;
  std::vector<std::string> indexTitles_;
  // Keyed by position, so deleting row 2 turns row 5 of that section into row 4 and its cell has
  // to move to the new key. Map keys are const, which means taking the entry out and inserting it
  // again.
  std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> visible_;
  // Keyed by section number, so it too goes stale if sections shift.
  std::map<int, std::shared_ptr<UIView>> headers_;
  // One queue per reuse identifier, which keeps differently built cells apart. The shared pointers
  // keep queued cells alive while no row uses them.
  std::map<std::string, std::vector<std::shared_ptr<UITableViewCell>>> reuse_;
  // Held apart from visible_ because the paths of deleted rows may already belong to the rows that
  // moved up. The shared pointers keep these cells alive until their fade ends.
  std::vector<std::shared_ptr<UITableViewCell>> leaving_;  // fading out after a delete
  std::shared_ptr<UIView> backgroundView_, tableHeader_, tableFooter_;
  // Holds a single path, so the table tracks one selected row at a time.
  std::optional<NSIndexPath> selected_;
  // Touch tracking for selection, swipes and the index strip.
  std::optional<NSIndexPath> touchRow_;
  CGPoint touchStart_{};
  bool touchMoved_ = false, touchInIndex_ = false;
  // The table's counterpart to the cell's own delete button: at most one row is recorded, and the
  // two must be cleared together.
  std::optional<NSIndexPath> deleteShownFor_;
};

}  // namespace platform
