#pragma once
// The recommended-apps screen: two categories (the boutique list and the maker's own series)
// chosen with two tabs, fetched from the recommendation server; a tap on a row opens the app's
// store page and reports the click. Without a network connection, or without a server address
// in the settings, it shows the no-network picture and sends nothing.
//
// The home screen creates it once from "AppRecommendViewController" (tall screen) or its
// "-legacy" twin, adds view() over its own view and zooms it in. The return button zooms the view
// out and removes it; the close callback then tells the host it is gone.
//
// Server: "<address>/apprecommend/getapps" for the list and "<address>/apprecommend/clickapp" for
// a click, POST with an empty body and every value in the query string.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"

// One row of the list: a 320 x 80 cell with the app's icon, name and description.
class AppTableViewCell : public platform::UITableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "CellIdentifier";
  AppTableViewCell();
  const char* className() const override { return "AppTableViewCell"; }

  // A row never stays selected.
  void setSelected(bool selected, bool animated) override;

  std::shared_ptr<platform::UIImageView> defaultBackgroundView() const { return defaultBackgroundView_; }
  std::shared_ptr<platform::UIImageView> selectedView() const { return selectedView_; }
  // The app's icon (hides the base cell's own image view on purpose: the layout is fixed).
  std::shared_ptr<platform::UIImageView> imageView() const { return icon_; }
  std::shared_ptr<platform::UIImageView> imageFrame() const { return imageFrame_; }
  std::shared_ptr<platform::UILabel> nameLabel() const { return nameLabel_; }
  std::shared_ptr<platform::UILabel> overviewLabel() const { return overviewLabel_; }

 private:
  std::shared_ptr<platform::UIImageView> defaultBackgroundView_, selectedView_, icon_, imageFrame_;
  std::shared_ptr<platform::UILabel> nameLabel_, overviewLabel_;
};

class AppRecommendViewController : public platform::UIViewController,
                                   public platform::UITableViewDataSource,
                                   public platform::UITableViewDelegate {
 public:
  // initWithNibName:bundle:.
  explicit AppRecommendViewController(std::string nibName);
  static std::string nibNameForTallScreen(bool tall) {
    return tall ? "AppRecommendViewController" : "AppRecommendViewController-legacy";
  }

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewDidUnload() override;

  // Actions.
  void returnBtn(platform::UIResponder* sender);
  void refresh(platform::UIResponder* sender);
  void newRecommend(platform::UIResponder* sender);
  void vorandelSeries(platform::UIResponder* sender);

  // The list address for a category ("0" boutique, "1" series), or empty optional when no usable
  // server address is set.
  static std::optional<std::string> appListURL(const std::string& category);
  // The click report's address for an app identifier and a device identifier (both escaped as URL
  // components), or empty optional without a usable server address.
  static std::optional<std::string> clickURL(const std::string& appId, const std::string& deviceId);

  // Blocking request on the calling thread; the reply text ("" when it failed).
  static std::string sendRquest(const std::string& url);
  // Sends the click report for an app asynchronously; the reply is ignored.
  void postClickRequest(const std::string& appId);
  // Starts a fetch of the current category (main thread).
  void getAppListData();
  // Main-thread end of fetch `fetchNumber`: a reply of an older fetch than the last one started
  // is dropped.
  void getAppListThreadEnd(const std::string& reply, uint64_t fetchNumber);

  // Table.
  int tableViewNumberOfRowsInSection(platform::UITableView* tv, int section) override;
  std::shared_ptr<platform::UITableViewCell> tableViewCellForRowAtIndexPath(platform::UITableView* tv,
                                                                            platform::NSIndexPath ip) override;
  void tableViewDidSelectRowAtIndexPath(platform::UITableView* tv, platform::NSIndexPath ip) override;

  // The category of the next request: "0" boutique, "1" series. It outlives the screen.
  static std::string categoryString();

  // Told after the return button's zoom-out removed the view (the host takes the screen back).
  void setCloseCallback(std::function<void()> done) { closed_ = std::move(done); }

  const platform::Array& tableData() const { return tableData_; }
  std::shared_ptr<platform::UITableView> tableViewRecommend() const { return tableViewRecommend_; }
  std::shared_ptr<platform::UIImageView> noNetView() const { return noNetView_; }
  std::shared_ptr<platform::UIButton> topReturnBtn() const { return topReturnBtn_; }
  std::shared_ptr<platform::UIButton> refreshBtn() const { return refreshBtn_; }
  std::shared_ptr<platform::UIButton> vorandelSeriesBtn() const { return vorandelSeriesBtn_; }
  std::shared_ptr<platform::UIButton> boutiqueRecommendBtn() const { return boutiqueRecommendBtn_; }
  // Fetches started and not yet ended.
  int fetchesInFlight() const { return inFlight_; }

 private:
  // Whether a request may be made now: a connection and a server address.
  bool canFetch() const;
  void showNoNetwork();

  std::shared_ptr<platform::UIImageView> backgroundView_, topBarView_, bottomBarView_, noNetView_;
  std::shared_ptr<platform::UITableView> tableViewRecommend_;
  std::shared_ptr<platform::UIButton> topReturnBtn_, refreshBtn_, vorandelSeriesBtn_, boutiqueRecommendBtn_;
  platform::Array tableData_;
  uint64_t lastFetch_ = 0;
  int inFlight_ = 0;
  std::function<void()> closed_;
};
