/*
 * Fetches a list of apps from a server, shows it in a table and reports taps on its rows. The tabs
 * and the refresh button lead to getAppListData, which builds the address on the main thread, runs
 * the blocking request on a detached thread and hands the reply to getAppListThreadEnd on the main
 * queue. That method fills tableData_, which the table callbacks read. Each fetch takes a number
 * from lastFetch_, so that only the reply of the latest one reaches the table. The category is
 * static, not a member, and must be set before getAppListData is called.
 */
#include "app/home/Recommend/AppRecommendViewController.h"

#include "app/foundation/General/NetInfo.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/Thread.h"
#include "platform/net/HTTP.h"
#include "platform/net/WebImageCache.h"
#include "platform/system/Device.h"
#include "platform/ui/alert.h"
#include "platform/ui/nib.h"

using namespace platform;

namespace {

// The paths start with a slash, so serverBase strips those at the end of the base: one ending in
// "//" would otherwise put three slashes before "apprecommend".
constexpr const char* kAppListPath = "/apprecommend/getapps";
constexpr const char* kClickPath = "/apprecommend/clickapp";
constexpr double kRequestTimeOut = 15;

// Main thread only; kept for the whole run so a new screen starts where the last one left off
// (its set-up resets it when there is a network).
std::string& currentCategory() {
  // Built at the first call, so it does not depend on the order in which globals are set up.
  // Callers assign through the returned reference.
  static std::string category = "0";
  return category;
}

// The server's base without trailing slashes, or empty optional when it is unset or not a web
// address.
std::optional<std::string> serverBase() {
  std::string base = SettingsModel::getInstance().recommendServerAddress();
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.rfind("http://", 0) != 0 && base.rfind("https://", 0) != 0) return std::nullopt;
  return base;
}

// Converts nothing: a missing key and a value of another type, such as a number, both give "", so
// callers need only test for empty.
std::string textOf(const Value& app, const char* key) {
  const Value* v = app.get(key);
  return v && v->isString() ? *v->string() : std::string();
}

// Takes components from 0 to 255. The divisor is a double because integer division would turn
// every value below 255 into 0.
UIColor rgb(int r, int g, int b) { return UIColor::colorWithRed(r / 255.0, g / 255.0, b / 255.0, 1); }

}  // namespace

// ---- AppTableViewCell ---------------------------------------------------------------------------

AppTableViewCell::AppTableViewCell() : UITableViewCell(UITableViewCellStyleDefault, kReuseIdentifier) {
  // All frames here are fixed for a 320 x 80 cell. The controller sets the same 80 as the table's
  // row height, so the two must change together.
  setFrame(CGRectMake(0, 0, 320, 80));
  setSelectionStyle(UITableViewCellSelectionStyleGray);
  defaultBackgroundView_ = std::make_shared<UIImageView>(CGRectMake(0, 0, 320, 80));
  defaultBackgroundView_->setImage(UIImage::imageNamed("boutique_default.png"));
  setBackgroundView(defaultBackgroundView_);
  selectedView_ = std::make_shared<UIImageView>(CGRectMake(0, 0, 320, 80));
  selectedView_->setImage(UIImage::imageNamed("boutique_pressed.png"));
  setSelectedBackgroundView(selectedView_);

  icon_ = std::make_shared<UIImageView>(CGRectMake(22, 15, 49, 49));
  icon_->setContentMode(UIViewContentMode::ScaleAspectFit);
  icon_->setBackgroundColor(UIColor::clearColor());
  contentView()->addSubview(icon_);
  // Added after the icon and therefore drawn over it. The 62-point frame leaves a border of 6 or 7
  // points around the 49-point icon.
  imageFrame_ = std::make_shared<UIImageView>(CGRectMake(15, 9, 62, 62));
  imageFrame_->setImage(UIImage::imageNamed("boutique_photo_back.png"));
  contentView()->addSubview(imageFrame_);

  nameLabel_ = std::make_shared<UILabel>(CGRectMake(87, 10, 217, 20));
  nameLabel_->setFont(UIFont::boldSystemFontOfSize(16));
  nameLabel_->setTextColor(rgb(66, 65, 60));
  nameLabel_->setBackgroundColor(UIColor::clearColor());
  contentView()->addSubview(nameLabel_);
  // Starts at y 30, where the name ends, and stops at x 267, short of the arrow at 288.
  overviewLabel_ = std::make_shared<UILabel>(CGRectMake(87, 30, 180, 36));
  overviewLabel_->setFont(UIFont::systemFontOfSize(12));
  overviewLabel_->setTextColor(rgb(98, 97, 91));
  overviewLabel_->setBackgroundColor(UIColor::clearColor());
  // Zero means no limit on lines, so the text wraps and only the 36-point height bounds it.
  overviewLabel_->setNumberOfLines(0);
  contentView()->addSubview(overviewLabel_);

  // No field keeps the arrow, since nothing changes it later; the content view holds it.
  auto arrow = std::make_shared<UIImageView>(CGRectMake(288, 28, 25, 25));
  arrow->setImage(UIImage::imageNamed("boutique_into_default.png"));
  arrow->setBackgroundColor(UIColor::clearColor());
  contentView()->addSubview(arrow);
}

// Ignores both arguments and passes on a deselection, so a request to select the row also ends
// with it deselected.
void AppTableViewCell::setSelected(bool, bool) { UITableViewCell::setSelected(false, true); }

// ---- AppRecommendViewController -----------------------------------------------------------------

AppRecommendViewController::AppRecommendViewController(std::string nibName) : UIViewController(std::move(nibName)) {}

std::string AppRecommendViewController::categoryString() { return currentCategory(); }

void AppRecommendViewController::bindNib(NibBinder& b) {
  // The strings must match the names in the interface file. The handlers below capture this
  // without owning it, so they must not run after the controller is gone.
  b.outlet("backgroundView", backgroundView_);
  b.outlet("topBarView", topBarView_);
  b.outlet("bottomBarView", bottomBarView_);
  b.outlet("tableViewRecommend", tableViewRecommend_);
  b.outlet("topReturnBtn", topReturnBtn_);
  b.outlet("refreshBtn", refreshBtn_);
  b.outlet("vorandelSeriesBtn", vorandelSeriesBtn_);
  b.outlet("boutiqueRecommendBtn", boutiqueRecommendBtn_);
  b.outlet("noNetView", noNetView_);
  b.action("returnBtn:", [this](UIResponder* s) { returnBtn(s); });
  b.action("refresh:", [this](UIResponder* s) { refresh(s); });
  b.action("vorandelSeries:", [this](UIResponder* s) { vorandelSeries(s); });
  b.action("newRecommend:", [this](UIResponder* s) { newRecommend(s); });
}

void AppRecommendViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  // viewDidUnload leaves the list alone, so a view that is loaded again drops the old rows here.
  tableData_.clear();
  tableViewRecommend_->setDataSource(this);
  tableViewRecommend_->setDelegate(this);
  tableViewRecommend_->setRowHeight(80);
  tableViewRecommend_->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
  tableViewRecommend_->setShowsHorizontalScrollIndicator(false);
  tableViewRecommend_->setShowsVerticalScrollIndicator(true);
  tableViewRecommend_->setBackgroundColor(UIColor::clearColor());
  if (canFetch()) {
    boutiqueRecommendBtn_->setSelected(true);
    // Set before the fetch, because getAppListData reads the category when it builds the address.
    currentCategory() = "0";
    getAppListData();
  } else {
    showNoNetwork();
  }
  // Keeps two fingers from pressing both tabs at once, which would start two fetches.
  vorandelSeriesBtn_->setExclusiveTouch(true);
  boutiqueRecommendBtn_->setExclusiveTouch(true);
}

void AppRecommendViewController::viewDidUnload() {
  // The table knows this controller by a bare pointer and can outlive it, because
  // tableViewRecommend() hands out shared ownership. Both links are therefore cut before the
  // reset.
  if (tableViewRecommend_) {
    tableViewRecommend_->setDataSource(nullptr);
    tableViewRecommend_->setDelegate(nullptr);
  }
  backgroundView_.reset();
  topBarView_.reset();
  bottomBarView_.reset();
  noNetView_.reset();
  // getAppListThreadEnd takes the null table as the sign that the view is gone.
  tableViewRecommend_.reset();
  topReturnBtn_.reset();
  refreshBtn_.reset();
  vorandelSeriesBtn_.reset();
  boutiqueRecommendBtn_.reset();
  UIViewController::viewDidUnload();
}

// Checks only the form of the address; the server itself is not contacted.
bool AppRecommendViewController::canFetch() const {
  // No server set counts as no network: there is nowhere to ask.
  return NetInfo::getNetInfo().getNetType() != NetworkStatusNone && serverBase().has_value();
}

// getAppListData swaps the two views back when a later fetch can start.
void AppRecommendViewController::showNoNetwork() {
  noNetView_->setHidden(false);
  tableViewRecommend_->setHidden(true);
}

void AppRecommendViewController::returnBtn(UIResponder*) {
  auto v = view();
  // The host's view takes no touches during the zoom; it gets them back even when the screen's
  // view was taken away by someone else in the meantime.
  std::weak_ptr<UIView> parent;
  // Without a superview, parent stays empty, its lock() below gives null, and there is nothing to
  // enable again.
  if (UIView* p = v->superview()) {
    p->setUserInteractionEnabled(false);
    parent = std::static_pointer_cast<UIView>(p->shared_from_this());
  }
  // Held by the completion block, so the controller lasts until closed_ has run, even if the host
  // lets go of it during the 0.3 seconds.
  auto self = std::static_pointer_cast<AppRecommendViewController>(shared_from_this());
  UIView::animateWithDuration(
      0.3,
      [v] {
        v->setTransform(CGAffineTransformMakeScale(0.1, 0.1));
        v->setAlpha(0);
      },
      [self, v, parent](bool) {
        if (auto p = parent.lock()) p->setUserInteractionEnabled(true);
        // The view is removed before closed_ runs, so the host can count on it being gone.
        v->removeFromSuperview();
        if (self->closed_) self->closed_();
      });
}

// Starts another fetch even while one is running; the fetch number decides which reply counts.
void AppRecommendViewController::refresh(UIResponder*) { getAppListData(); }

// There is no test for a tab that is already selected, so a second tap on it loads the list again.
void AppRecommendViewController::newRecommend(UIResponder*) {
  currentCategory() = "0";
  boutiqueRecommendBtn_->setSelected(true);
  vorandelSeriesBtn_->setSelected(false);
  getAppListData();
}

void AppRecommendViewController::vorandelSeries(UIResponder*) {
  currentCategory() = "1";
  vorandelSeriesBtn_->setSelected(true);
  boutiqueRecommendBtn_->setSelected(false);
  getAppListData();
}

std::optional<std::string> AppRecommendViewController::appListURL(const std::string& category) {
  auto base = serverBase();
  if (!base) return std::nullopt;
  // Only the category varies: "1" gives a query that ends in "count=10&category=1".
  return *base + kAppListPath + "?clientVersionId=0&index=-1&count=10&category=" + percentEscapeComponent(category);
}

// With an appId of "a&b" the query carries "appId=a%26b", which the server reads as one parameter.
std::optional<std::string> AppRecommendViewController::clickURL(const std::string& appId, const std::string& deviceId) {
  auto base = serverBase();
  if (!base) return std::nullopt;
  // The identifiers come from the server's reply and the device: escaped so that neither can add
  // parameters or break the address.
  return *base + kClickPath + "?clientVersionId=0&appId=" + percentEscapeComponent(appId) +
         "&deviceId=" + percentEscapeComponent(deviceId);
}

// Uses no member, so it shares no controller state with the main thread while it runs on the
// fetch's own. Called on the main thread it would freeze the screen until the reply or the
// timeout.
std::string AppRecommendViewController::sendRquest(const std::string& url) {
  auto request = HTTPFormRequest::requestWithURL(url);
  request->setRequestMethod("POST");
  request->setTimeOutSeconds(kRequestTimeOut);
  request->setDefaultResponseEncoding("UTF-8");
  request->setShouldAttemptPersistentConnection(false);
  request->startSynchronous();
  // An error page is no list, whatever its text says.
  const int status = request->responseStatusCode();
  // Every failure becomes "": a 404 with a well-formed list in its body gives the same result as a
  // lost connection.
  if (request->error() || status < 200 || status > 299) return {};
  return request->responseString().value_or(std::string());
}

// Without a usable server address nothing is sent. No handler is set on the request, so a failed
// report is neither retried nor shown.
void AppRecommendViewController::postClickRequest(const std::string& appId) {
  auto url = clickURL(appId, UIDevice::currentDevice().uniqueIdentifier());
  if (!url) return;
  auto request = HTTPFormRequest::requestWithURL(*url);
  request->setRequestMethod("POST");
  request->setTimeOutSeconds(kRequestTimeOut);
  request->setDefaultResponseEncoding("UTF-8");
  request->setShouldAttemptPersistentConnection(false);
  request->startAsynchronous();
}

void AppRecommendViewController::getAppListData() {
  if (!canFetch()) {
    showNoNetwork();
    return;
  }
  // canFetch has just found a server base, which is why *url below has no test of its own.
  auto url = appListURL(currentCategory());
  noNetView_->setHidden(true);
  tableViewRecommend_->setHidden(false);
  auto hud = ProgressHUD::showHUDAddedTo(view(), true);
  hud->setLabelText(NSLocalizedString("Waiting...", ""));
  // If the second tab is tapped while fetch 1 is running, lastFetch_ becomes 2 and reply 1 is
  // dropped when it comes. Both counters are touched on the main thread only, so they need no
  // lock.
  const uint64_t number = ++lastFetch_;
  ++inFlight_;
  // Weak, so that a slow request does not keep a closed screen alive. shared_from_this needs a
  // controller that is already owned by a shared_ptr.
  std::weak_ptr<AppRecommendViewController> weak =
      std::static_pointer_cast<AppRecommendViewController>(shared_from_this());
  // The address is made here, on the main thread, from the category chosen now.
  // A failed thread ends the fetch as one without a reply does.
  NSThread::detachNewThread(
      [weak, url = *url, number] {
        std::string reply = sendRquest(url);
        // The reply goes back to the main queue because getAppListThreadEnd changes views and
        // counters.
        dispatch_async(dispatch_get_main_queue(), [weak, reply = std::move(reply), number] {
          if (auto self = weak.lock()) self->getAppListThreadEnd(reply, number);
        });
      },
      [weak, number] {
        dispatch_async(dispatch_get_main_queue(), [weak, number] {
          if (auto self = weak.lock()) self->getAppListThreadEnd(std::string(), number);
        });
      });
}

void AppRecommendViewController::getAppListThreadEnd(const std::string& reply, uint64_t fetchNumber) {
  // The count and the progress display are settled before the early returns below, since a stale
  // fetch raised the one and showed the other too.
  if (inFlight_ > 0) --inFlight_;
  // Calling view() on an unloaded controller would load the view again just to hide something on
  // it.
  if (isViewLoaded()) ProgressHUD::hideHUDForView(view(), true);
  if (!tableViewRecommend_) return;
  // Fetches are not cancelled: a reply that comes after a later fetch started belongs to a list
  // the user has left, and must not replace what that later fetch shows.
  if (fetchNumber != lastFetch_) {
    NSLog("dropped a stale app list reply");
    return;
  }
  PlistResult parsed = parseJSON(reply);
  // The three pointers lead into parsed, which must live until the entries are copied. If the
  // reply does not parse, all three are null.
  const Value* result = parsed.ok() ? parsed.value.get("result") : nullptr;
  const Value* msg = parsed.ok() ? parsed.value.get("msg") : nullptr;
  const Value* lists = parsed.ok() ? parsed.value.get("appLists") : nullptr;
  NSLog("message is %s", msg ? msg->stringValue().c_str() : "(null)");
  // Only the string "1" counts as success, not the number 1. A successful reply with an empty
  // array empties the table; anything else leaves tableData_ as it was.
  if (result && result->isString() && *result->string() == "1" && lists && lists->isArray()) {
    Array apps;
    // Entries of other types are skipped, so that the row methods can look up keys in each
    // element.
    for (const Value& app : *lists->array())
      if (app.isDictionary()) apps.push_back(app);
    tableData_ = std::move(apps);
  }
  tableViewRecommend_->reloadData();
}

int AppRecommendViewController::tableViewNumberOfRowsInSection(UITableView*, int) {
  return static_cast<int>(tableData_.size());
}

std::shared_ptr<UITableViewCell> AppRecommendViewController::tableViewCellForRowAtIndexPath(UITableView* tv,
                                                                                          NSIndexPath ip) {
  // The cast also decides which image view is filled below: AppTableViewCell::imageView() hides
  // the base cell's.
  auto cell = std::dynamic_pointer_cast<AppTableViewCell>(tv->dequeueReusableCellWithIdentifier(AppTableViewCell::kReuseIdentifier));
  if (!cell) cell = std::make_shared<AppTableViewCell>();
  const Value& app = tableData_.at(static_cast<size_t>(ip.row));
  // A reused cell still holds the icon of its former row, which would show until the new one
  // arrives.
  cell->imageView()->setImage(nullptr);
  cell->imageView()->setBackgroundColor(UIColor::clearColor());
  // Without an icon address, a load still running for the cell's former row is cancelled, or its
  // picture would turn up in this row.
  std::string icon = textOf(app, "appImgUrl");
  if (!icon.empty()) setImageWithURL(cell->imageView(), icon);
  else cancelCurrentImageLoad(cell->imageView().get());
  cell->nameLabel()->setText(textOf(app, "appName"));
  cell->overviewLabel()->setText(textOf(app, "appDesc"));
  return cell;
}

void AppRecommendViewController::tableViewDidSelectRowAtIndexPath(UITableView* tv, NSIndexPath ip) {
  if (ip.row < 0 || static_cast<size_t>(ip.row) >= tableData_.size()) return;
  // A copy, so the steps below do not depend on the list staying unchanged while the store page
  // opens.
  const Value app = tableData_[static_cast<size_t>(ip.row)];
  std::string store = textOf(app, "appUrl");
  // A missing store address skips only the opening; the click is still reported.
  if (!store.empty()) openURL(store);
  postClickRequest(textOf(app, "appId"));
  // The table returns null for a row that is not visible.
  if (auto cell = tv->cellForRowAtIndexPath(ip)) cell->setSelected(false, true);
}
