/*
 * Runs the screen that shares a photo, with a message, to seven networks or by mail. Per-network
 * state sits in arrays indexed by platform id: whether there is a login, whether the network is
 * chosen, and its button. Each appearance reads the stored choices, drops those without a token
 * and resets the screen; the picture is put in once the screen has appeared. Going back stores the
 * choices, clears the message and picture, slides the view out and then calls the close handler.
 * Animations and timers that need the controller later hold it weakly, because it may be gone when
 * they fire.
 */
#include "app/share/ShareViewController.h"

#include <cmath>

#include "app/share/FriendsViewController.h"
#include "app/share/TokenExpiry.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/UIImage.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include "platform/system/Device.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

// back() writes the choices under this key and viewWillAppear() reads them again, so changing it
// loses the choices users have stored.
constexpr const char* kCheckedKey = "ISCHECKEDARRAY";
// The picture name stem of each platform id 0 to 6.
const char* const kPictureStem[7] = {"sina", "tencent", "qzone", "renren", "flickr", "facebook", "twitter"};
// Platform id of each network button tag 100 to 106.
constexpr int kTagPlatform[7] = {kShareSina, kShareQQ, kShareQQZone, kShareRenRen, kShareFacebook, kShareTwitter,
                                 kShareFlickr};

void registerNibClasses() {
  // The flag is static, so registration runs once per process however many screens are built. The
  // check inside leaves a UIWebView factory registered elsewhere in place.
  static std::once_flag once;
  std::call_once(once, [] {
    if (!UINib::hasViewClass("UIWebView")) UINib::registerViewClass("UIWebView", [] { return std::make_shared<UIWebView>(); });
  });
}

// The mention list index of platform ids 0, 1 and 3; -1 for the others.
int mentionIndex(int sid) { return sid == kShareSina ? 0 : sid == kShareQQ ? 1 : sid == kShareRenRen ? 2 : -1; }

}  // namespace

ShareViewController::ShareViewController(std::string nibName) : UIViewController(std::move(nibName)) {
  registerNibClasses();
}

ShareViewController::~ShareViewController() {
  // An alert may outlive the screen on the window; it must not call back into it.
  if (lastAlert_) lastAlert_->setDelegate(nullptr);
  network_.stop();
  // The application observers capture a raw this, so they must be gone before the object is.
  if (observingApp_) NSNotificationCenter::defaultCenter().removeObserver(this);
  // A timer id of 0 means that nothing is scheduled.
  for (auto t : {noticeTimer_, deadlineTimer_, retryTimer_})
    if (t) RunLoop::main().cancel(t);
  QXShareService::releaseShareService();
}

// The names stand in platform id order, so index 4 is flickr although its button tag is the last
// one, 106. The static array makes the returned reference valid for the whole run.
const std::array<std::string, 7>& ShareViewController::shareNameArray() {
  static const std::array<std::string, 7> names = {"新浪微博", "腾讯微博", "QQ空间", "人人网", "flickr", "facebook", "twitter"};
  return names;
}

// Knows four short names only; anything else, "flickr" or "facebook" included, gives -1, which
// callers must not use as an index.
int ShareViewController::getPlatName(const std::string& name) {
  if (name == "sina") return kShareSina;
  if (name == "qq") return kShareQQ;
  if (name == "qzone") return kShareQQZone;
  if (name == "renren") return kShareRenRen;
  return -1;
}

// Shrinks a picture to at most the given area and keeps its proportions, since both sides get the
// same factor. With a budget of 800000, 3264 x 2448 gives a factor of about 0.3164 and a result of
// 1032 x 774, or 798768 pixels; rounding down keeps it within the budget. A picture already below
// the budget is returned as the same object, and null gives null.
UIImagePtr ShareViewController::scaleImageWithPixel(const UIImagePtr& image, double pixel) {
  if (!image) return nullptr;
  const double w = image->size().width, h = image->size().height;
  if (w * h < pixel) return image;
  const double f = std::sqrt(pixel / (w * h));
  const CGSize size = CGSizeMake(std::floor(w * f), std::floor(h * f));
  // A very thin picture can round down to nothing: 1 x 1000000 with a budget of 300000 would be 0
  // wide. It is returned at full size instead.
  if (size.width <= 0 || size.height <= 0) return image;
  // An upright picture of one pixel a point is reduced by area averaging straight from its pixel
  // buffer into the new picture's buffer: no copy or channel reordering of the full picture and no
  // canvas, and averaging premultiplied pixels is what drawing them smaller does.
  if (image->imageOrientation() == UIImageOrientationUp && image->scale() == 1.0 && image->CGImage()) {
    const CGImage& full = *image->CGImage();
    const int ow = static_cast<int>(size.width), oh = static_cast<int>(size.height);
    // The source matrix takes its dimensions from the pixel buffer, so a buffer that disagrees
    // with the reported size goes by way of the canvas below.
    if (full.width() == static_cast<int>(w) && full.height() == static_cast<int>(h)) {
      auto out = CGImage::createUninitialized(ow, oh, full.isOpaque());
      // Both matrices wrap existing memory without copying, and the row stride covers any padding
      // at the end of a row. The const_cast is there because the constructor takes a plain
      // pointer; resize only reads its source.
      const cv::Mat src(full.height(), full.width(), CV_8UC4, const_cast<uint8_t*>(full.data()), full.bytesPerRow());
      cv::Mat dst(oh, ow, CV_8UC4, out->data(), out->bytesPerRow());
      // Both sides must be even for exact blocks, and the target at most half the source so that
      // the second pass never enlarges. For 3264 x 2448 to 1032 x 774 this holds, and the second
      // pass starts from 1632 x 1224.
      if (full.width() % 2 == 0 && full.height() % 2 == 0 && 2 * ow <= full.width() && 2 * oh <= full.height()) {
        // Halving first averages exact 2 x 2 blocks (the fast whole-factor path), so the general
        // area average then reads a quarter of the pixels.
        cv::Mat half;
        cv::resize(src, half, cv::Size(full.width() / 2, full.height() / 2), 0, 0, cv::INTER_AREA);
        cv::resize(half, dst, dst.size(), 0, 0, cv::INTER_AREA);
      } else {
        cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_AREA);
      }
      // OpenCV allocates a new buffer when the destination does not have the size and type it
      // wants. An unchanged pointer shows that the pixels really went into the new picture;
      // otherwise the canvas draws it.
      if (dst.data == out->data()) return UIImage::imageWithCGImage(out, 1.0, UIImageOrientationUp);
    }
  }
  // A canvas scale of 1 makes one point one pixel, so the result has the computed size on any
  // screen. Drawing also applies the picture's orientation, which the direct route above does not
  // handle.
  UIGraphicsBeginImageContextWithOptions(size, false, 1.0);
  image->drawInRect(CGRectMake(0, 0, size.width, size.height));
  UIImagePtr out = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return out;
}

// Gives the largest pixel count for a picture. Off Wi-Fi the quality setting is ignored and 300000
// applies; on Wi-Fi any value other than 0 and 2 gets the middle budget of 800000.
double ShareViewController::pixelBudget(int netType, int quality) {
  if (netType != NetworkStatusWiFi) return 300000;
  switch (quality) {
    case 0: return 1000000;
    case 2: return 500000;
    default: return 800000;
  }
}

// Works only while a shared_ptr owns the controller, so it must not be called from the constructor
// or the destructor.
std::weak_ptr<ShareViewController> ShareViewController::weakSelf() {
  return std::static_pointer_cast<ShareViewController>(shared_from_this());
}

// Without a view, 568 points is used so that layout still has a height to work with.
double ShareViewController::screenHeight(const std::shared_ptr<UIView>& view) {
  return view ? view->frame().size.height : 568;
}

// The strings have to match the names in the nib letter for letter, odd spellings included. The
// network buttons go straight into the array slot of their platform id, which lets the rest of the
// class loop over them. The actions capture a raw this.
void ShareViewController::bindNib(NibBinder& binder) {
  binder.outlet("headerView", headerView_);
  binder.outlet("headerBacgroundView", headerBacgroundView_);
  binder.outlet("returnButton", returnButton_);
  binder.outlet("titleImageView", titleImageView_);
  binder.outlet("saveSuccessImageView", saveSuccessImageView_);
  binder.outlet("shareHomeView", shareHomeView_);
  binder.outlet("shareTextView", shareTextView_);
  binder.outlet("placeholdLable", placeholdLable_);
  binder.outlet("numberNoticeLable", numberNoticeLable_);
  binder.outlet("smallImageView", smallImageView_);
  binder.outlet("shareImageButton", shareImageButton_);
  binder.outlet("waitActivity", waitActivity_);
  binder.outlet("isShareSinaBtn", platformButtons_[kShareSina]);
  binder.outlet("isShareQQBtn", platformButtons_[kShareQQ]);
  binder.outlet("isShareQQZoneBtn", platformButtons_[kShareQQZone]);
  binder.outlet("isShareRRBtn", platformButtons_[kShareRenRen]);
  binder.outlet("isShareFBBtn", platformButtons_[kShareFacebook]);
  binder.outlet("isShareTTBtn", platformButtons_[kShareTwitter]);
  binder.outlet("isShareFLBtn", platformButtons_[kShareFlickr]);
  binder.outlet("locationBtn", locationBtn_);
  binder.outlet("atFriendsBtn", atFriendsBtn_);
  binder.outlet("themeBtn", themeBtn_);
  binder.outlet("shareBtn", shareBtn_);
  binder.outlet("accountsSettingBtn", accountsSettingBtn_);
  binder.outlet("atFriendsNumberNoticeImageView", atFriendsNumberNoticeImageView_);
  binder.outlet("atFriendsNumberNoticeLable", atFriendsNumberNoticeLable_);
  binder.outlet("webView1", webView1_);
  binder.outlet("_webView", webView_);
  binder.outlet("closeWebBtn", closeWebBtn_);
  binder.outlet("clearWhiteView", clearWhiteView_);
  binder.action("back:", [this](NibBinder::Sender s) { back(s); });
  binder.action("onShareChoose:", [this](NibBinder::Sender s) { onShareChoose(s); });
  binder.action("onAtFriends:", [this](NibBinder::Sender s) { onAtFriends(s); });
  binder.action("onAddTheme:", [this](NibBinder::Sender s) { onAddTheme(s); });
  binder.action("onIsShareLocation:", [this](NibBinder::Sender s) { onIsShareLocation(s); });
  binder.action("onAccountsSetting:", [this](NibBinder::Sender s) { onAccountsSetting(s); });
  binder.action("shareImagePressed:", [this](NibBinder::Sender s) { shareImagePressed(s); });
  binder.action("closeWebView:", [this](NibBinder::Sender s) { closeWebView(s); });
  binder.action("onShare:", [this](NibBinder::Sender s) { onShare(s); });
}

void ShareViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  if (smallImageView_) {
    smallImageView_->setContentMode(UIViewContentModeScaleAspectFill);
    smallImageView_->setClipsToBounds(true);
  }
  if (placeholdLable_) placeholdLable_->setText("说点什么吧");
  if (numberNoticeLable_) numberNoticeLable_->setText("0/120");
  // Exclusive touch stops two of these controls from being pressed at the same moment, for example
  // a network button together with the share button.
  for (auto& b : platformButtons_)
    if (b) b->setExclusiveTouch(true);
  for (auto* b : {&atFriendsBtn_, &accountsSettingBtn_, &shareBtn_})
    if (*b) (*b)->setExclusiveTouch(true);
  if (shareTextView_) {
    shareTextView_->setExclusiveTouch(true);
    shareTextView_->setDelegate(this);
  }
  if (webView1_) webView1_->setHidden(true);
  // The login flow is handed the web views, so it can be built only after the outlets are bound.
  flow_ = std::make_shared<WebLoginFlow>(this, webView1_, webView_, clearWhiteView_);
}

// Lets go of the outlets so that the views can be freed. The login flow, built on the web views,
// goes first, and viewDidLoad() makes a new one. Outlets are null after this, which is why the
// other methods test them before use.
void ShareViewController::viewDidUnload() {
  flow_.reset();
  headerView_.reset();
  headerBacgroundView_.reset();
  shareHomeView_.reset();
  webView1_.reset();
  clearWhiteView_.reset();
  returnButton_.reset();
  shareImageButton_.reset();
  closeWebBtn_.reset();
  titleImageView_.reset();
  smallImageView_.reset();
  atFriendsNumberNoticeImageView_.reset();
  saveSuccessImageView_.reset();
  shareTextView_.reset();
  placeholdLable_.reset();
  numberNoticeLable_.reset();
  atFriendsNumberNoticeLable_.reset();
  waitActivity_.reset();
  for (auto& b : platformButtons_) b.reset();
  locationBtn_.reset();
  atFriendsBtn_.reset();
  themeBtn_.reset();
  shareBtn_.reset();
  accountsSettingBtn_.reset();
  webView_.reset();
  UIViewController::viewDidUnload();
}

std::shared_ptr<UIButton> ShareViewController::buttonForPlatform(int sid) const {
  return sid >= 0 && sid < 7 ? platformButtons_[static_cast<size_t>(sid)] : nullptr;
}

const std::vector<std::string>& ShareViewController::atFriends(int sid) const {
  // The method returns a reference, so networks without a mention list need an empty list that
  // outlives the call.
  static const std::vector<std::string> none;
  const int i = mentionIndex(sid);
  return i < 0 ? none : atFriends_[static_cast<size_t>(i)];
}

void ShareViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  view();
  closing_ = false;
  // Expired tokens are dropped before the choice is read, so a choice of a network whose login
  // has lapsed comes back unchosen.
  // Without an expiry file there is nothing to check against (as on the account screen).
  Array expiry = readTokenExpiryList().value_or(Array{});
  auto changes = validateTokenExpiryList(expiry, *QXShareService::getInstance());
  if (!changes.empty()) updateTokenExpiryFile(changes);
  // The list is in platform id order. If it is missing or shorter than seven, the remaining
  // choices keep their current values. It must be read before the token check below, which clears
  // the choice of networks without a login.
  Value stored = NSUserDefaults::standardUserDefaults().objectForKey(kCheckedKey);
  if (const Array* a = stored.array())
    for (size_t i = 0; i < 7 && i < a->size(); ++i) chosen_[i] = (*a)[i].boolValue();
  checkTokenAndResetBtnImage();

  auto v = view();
  const double H = screenHeight(v);
  // The view is placed one screen width to the right first, so that the animation has somewhere to
  // slide in from.
  v->setFrame(CGRectMake(320, 0, 320, H));
  // The screen that handed the picture over held the touches until the picture was here; the slide,
  // a screen change, holds them from here on.
  UIView::animateWithDuration(0.3, [v, H] { v->setFrame(CGRectMake(0, 0, 320, H)); });

  if (numberNoticeLable_) numberNoticeLable_->setTextColor(UIColor::whiteColor());
  if (atFriendsNumberNoticeImageView_) atFriendsNumberNoticeImageView_->setHidden(true);
  if (atFriendsNumberNoticeLable_) atFriendsNumberNoticeLable_->setHidden(true);
  if (placeholdLable_) placeholdLable_->setHidden(false);

  tryReuploadCount_ = 3;
  isHasNoticeOnceMore_ = false;
  isBackButtonPressed_ = false;
  isPrepareSendImageFinished_ = false;
  isPrepareSendImageMethodCalled_ = false;
  // The thumbnail cannot be enlarged until viewDidAppear() has set the picture and its size; it
  // enables the button again.
  if (shareImageButton_) shareImageButton_->setEnabled(false);

  if (saveSuccessImageView_) saveSuccessImageView_->setHidden(isFromAlbum_ || isImageUnsaved_);
  if (titleImageView_)
    titleImageView_->setImage(UIImage::imageNamed(isFromAlbum_ ? "on_font_shareonly.png" : "on_font_share.png"));
  if (waitActivity_) waitActivity_->startAnimating();

  // The content sits higher when the photo comes from the album (no saved notice).
  if (headerView_ && headerView_->superview() != v.get()) {
    headerView_->setFrame(CGRectMake(0, 0, 320, 48));
    v->insertSubviewAboveSubview(headerView_, headerBacgroundView_.get());
  }
  // slideOut() takes this view off the screen, so a later appearance has to insert it again. The
  // frame is set every time because the album flag may differ from the last visit.
  if (shareHomeView_) {
    if (shareHomeView_->superview() != v.get()) v->insertSubviewBelowSubview(shareHomeView_, headerBacgroundView_.get());
    shareHomeView_->setFrame(CGRectMake(0, isFromAlbum_ ? 26 : 46, 320, H - 44));
  }
  if (webView1_ && webView1_->superview() != v.get()) {
    webView1_->setFrame(CGRectMake(0, 0, 320, H));
    v->addSubview(webView1_);
  }
}

void ShareViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  checkNetWork();
  if (smallImageView_) smallImageView_->setImage(preShareImage_);
  // shareImagePressed() fits the enlarged picture from this size; without a picture it is zero.
  imageSize_ = preShareImage_ ? preShareImage_->size() : CGSize{};
  if (shareImageButton_) shareImageButton_->setEnabled(true);
  if (waitActivity_) waitActivity_->stopAnimating();
  observeApplication(true);
}

// Turns the two application observers on or off. Removing them first means that repeated
// appearances do not register them twice. The handlers say "will" in their names, but they run on
// the "did" notifications.
void ShareViewController::observeApplication(bool on) {
  auto& center = NSNotificationCenter::defaultCenter();
  center.removeObserver(this, UIApplicationDidEnterBackgroundNotification);
  center.removeObserver(this, UIApplicationDidBecomeActiveNotification);
  observingApp_ = on;
  if (!on) return;
  center.addObserver(this, [this](const NSNotification&) { appWillEnterBackground(); },
                     UIApplicationDidEnterBackgroundNotification);
  center.addObserver(this, [this](const NSNotification&) { appWillBecomeActive(); },
                     UIApplicationDidBecomeActiveNotification);
}

// Brings the login flags in line with the stored tokens. A network without a token also loses its
// choice, so none stays chosen without a login; one with a token keeps its choice as it was.
void ShareViewController::checkTokenAndResetBtnImage() {
  auto service = QXShareService::getInstance();
  for (int sid = 0; sid < 7; ++sid) {
    const size_t i = static_cast<size_t>(sid);
    if (service->getTokenBySID(sid).empty()) {
      login_[i] = false;
      chosen_[i] = false;
    } else {
      login_[i] = true;
    }
    resetButtonImage(sid);
  }
}

void ShareViewController::updateTokenAndButtonImage() { checkTokenAndResetBtnImage(); }

void ShareViewController::resetButtonImage(int sid) {
  if (sid >= 0 && sid < 7) {
    const size_t i = static_cast<size_t>(sid);
    if (auto b = platformButtons_[i]) {
      // The login is tested first, so a network without one shows as disabled whatever its choice.
      // Id 1, logged in and chosen, gives "share_set_tencent_checked".
      const std::string state = !login_[i] ? "disabled" : chosen_[i] ? "checked" : "unchecked";
      b->setImage(UIImage::imageNamed("share_set_" + std::string(kPictureStem[i]) + "_" + state), UIControlStateNormal);
    }
  }
  // The share button depends on all seven choices, so it is worked out afresh on each call, even
  // for an id out of range.
  bool any = false;
  for (bool c : chosen_) any = any || c;
  if (shareBtn_)
    shareBtn_->setImage(UIImage::imageNamed(any ? "share_tool_btn_share_default" : "share_tool_btn_share_Grayed"),
                        UIControlStateNormal);
}

void ShareViewController::showNotice(const std::string& text) {
  // A timer left from an earlier notice would dismiss the new one before its 1.5 seconds are over.
  if (noticeTimer_) RunLoop::main().cancel(noticeTimer_);
  loadingView_ = std::make_shared<QXAlertView>("");
  loadingView_->progressMessage()->setText(text.empty() ? NSLocalizedString("Waiting") : text);
  loadingView_->show();
  std::weak_ptr<ShareViewController> weak = weakSelf();
  noticeTimer_ = RunLoop::main().schedule(1.5, [weak] {
    if (auto self = weak.lock()) {
      self->noticeTimer_ = 0;
      if (self->loadingView_) self->loadingView_->dismiss();
    }
  });
}

// Handles the seven network buttons and the mail button, told apart by tag. A tap on a network
// with a login flips its choice; without one it starts the login instead. A sender that is not a
// view counts as tag 0 and matches no button.
void ShareViewController::onShareChoose(UIResponder* sender) {
  auto* v = dynamic_cast<UIView*>(sender);
  const int tag = v ? v->tag() : 0;
  // The e-mail needs a network, not the share server: without a server it asks the device's
  // connection, and a refusal is always the network's.
  const bool mail = tag == 107;
  const bool reachable = mail && !ShareNetworkWatch::serverSet() ? ShareNetworkWatch::deviceConnected()
                                                                 : network_.reachable();
  if (!reachable) {
    const std::string offline = "设备未连接网络，请重试";
    showNotice(mail ? offline : ShareNetworkWatch::refusalNotice(offline));
    return;
  }
  if (webView1_) view()->bringSubviewToFront(webView1_);
  if (tag >= 100 && tag <= 106) {
    // Tags and platform ids differ in order from 104 on: tag 104 is Facebook, while id 4 is
    // flickr. The tag must go through the table before it indexes anything.
    const int sid = kTagPlatform[tag - 100];
    const size_t i = static_cast<size_t>(sid);
    if (login_[i]) {
      chosen_[i] = !chosen_[i];
      resetButtonImage(sid);
      if (mentionIndex(sid) >= 0) changeTheAtFriendsNoticeLableNumber(chosen_[0], chosen_[1], chosen_[3]);
    } else if (flow_) {
      flow_->start(sid);
    }
  }
  if (tag == 107) mailThePhoto();
}

void ShareViewController::mailThePhoto() {
  if (!MFMailComposeViewController::canSendMail()) {
    // Without a mail account the system's mail link opens a sample message instead.
    openURL("mailto:first@example.com?cc=second@example.com,third@example.com&subject=Hello%20from%20California!"
            "&body=It%20is%20raining%20in%20sunny%20California!");
    return;
  }
  // One composer at a time: a second would take the first one's place while its view stays on
  // screen, leaving a Cancel and a Send that answer nobody.
  if (mcvc_) return;
  auto mail = std::make_shared<MFMailComposeViewController>();
  mail->setMailComposeDelegate(this);
  mail->setSubject("来自VorandeliPhone版");
  mail->setMessageBody("\n\n", true);
  // If no JPEG can be made, the mail still opens, just without the attachment.
  if (auto jpeg = UIImageJPEGRepresentation(preShareImage_, 0.4)) mail->addAttachmentData(*jpeg, "image/jpeg", "pickerimage.jpg");
  mcvc_ = mail;
  auto v = view();
  const CGRect app = UIApplication::sharedApplication().applicationFrame();
  // The application frame is in window coordinates, and a null source view stands for the window.
  // The composer starts one height below this place and slides up into it.
  const CGRect shown = v->convertRectFromView(app, static_cast<const UIView*>(nullptr));
  auto mv = mail->view();
  mv->setFrame(CGRectMake(shown.origin.x, shown.origin.y + shown.size.height, shown.size.width, shown.size.height));
  v->addSubview(mv);
  UIView::animateWithDuration(0.3, [mv, shown] { mv->setFrame(shown); });
}

void ShareViewController::mailComposeControllerDidFinishWithResult(MFMailComposeViewController& controller,
                                                                   MFMailComposeResult, const NSError*) {
  // Sent, saved, cancelled or failed alike: the composer slides away.
  auto mv = controller.view();
  CGRect f = mv->frame();
  f.origin.y += f.size.height;
  std::weak_ptr<ShareViewController> weak = weakSelf();
  // The composer is let go only after the slide, so mailThePhoto() refuses a second one until the
  // first has left the screen. The animation holds the view itself, so it can finish even if the
  // controller is gone.
  UIView::animateWithDuration(0.3, [mv, f] { mv->setFrame(f); }, [mv, weak](bool) {
    mv->removeFromSuperview();
    if (auto self = weak.lock()) self->mcvc_.reset();
  });
}

// Shows the length of the message against the room that the mentions leave out of 120. Each name
// costs its length plus one, and the longest list counts, not the sum of the lists. Names of 4 and
// 5 units take 11 and leave 109: a message of 100 shows "100/109", one of 115 shows "-6/109" in
// red. Lengths are UTF-16 units, so most emoji count as two or more.
void ShareViewController::updateCounter() {
  size_t M = 0;
  for (const auto& list : atFriends_) {
    size_t sum = 0;
    for (const auto& n : list) sum += utf16Length(n) + 1;
    M = std::max(M, sum);
  }
  const long room = 120 - static_cast<long>(M);
  const long length = shareTextView_ ? static_cast<long>(utf16Length(shareTextView_->text())) : 0;
  if (!numberNoticeLable_) return;
  if (length <= room) {
    numberNoticeLable_->setText(std::to_string(length) + "/" + std::to_string(room));
    numberNoticeLable_->setTextColor(UIColor::whiteColor());
  } else {
    // Over the limit: how far over, as a negative number.
    numberNoticeLable_->setText(std::to_string(room - length) + "/" + std::to_string(room));
    numberNoticeLable_->setTextColor(UIColor::redColor());
  }
}

// Inserts a pair of # signs at the selection and puts the caret between them. With "abcd" and "bc"
// selected, the text becomes "a##d" and the caret stands at 2.
void ShareViewController::onAddTheme(UIResponder*) {
  if (!shareTextView_) return;
  shareTextView_->becomeFirstResponder();
  const std::string text = shareTextView_->text();
  if (text.empty()) {
    shareTextView_->setText("##");
    shareTextView_->setSelectedRange(NSRange{1, 0});
  } else {
    const NSRange sel = shareTextView_->selectedRange();
    shareTextView_->setText(utf16Replace(text, sel.location, sel.length, "##"));
    shareTextView_->setSelectedRange(NSRange{sel.location + 1, 0});
  }
  // Text set from code does not reach textViewDidChange(), so the placeholder and the counter are
  // updated by hand.
  if (placeholdLable_) placeholdLable_->setHidden(!shareTextView_->text().empty());
  updateCounter();
}

void ShareViewController::onIsShareLocation(UIResponder*) {
  isShowLocation_ = !isShowLocation_;
  if (locationBtn_) locationBtn_->setSelected(isShowLocation_);
}

void ShareViewController::shareImagePressed(UIResponder*) {
  // Closing the keyboard first lets textViewDidEndEditing() undo its 40 point lift before the
  // thumbnail is placed.
  view()->endEditing(true);
  if (!smallImageView_ || !shareHomeView_) return;
  auto home = shareHomeView_;
  auto thumb = smallImageView_;
  const double H = screenHeight(view());
  // The content view starts 26 or 46 points down the screen. This offset cancels that, so frames
  // inside it can be worked out as if from the top of the screen.
  const double d = isFromAlbum_ ? -26 : -46;
  if (!backViewWhenScaleImage_) backViewWhenScaleImage_ = std::make_shared<UIView>(CGRectZero);
  auto back = backViewWhenScaleImage_;
  // The thumbnail leaves its box for the content view, at the same place on screen.
  if (thumb->superview() != home.get()) {
    // The box and frame are remembered only when the thumbnail really leaves its box. A second
    // press while it is enlarged would otherwise overwrite them with the enlarged place.
    thumbnailParent_ = thumb->superview() ? thumb->superview()->sharedFromThis() : nullptr;
    thumbnailFrame_ = thumb->frame();
    const CGRect small = thumb->superview() ? thumb->superview()->convertRect(thumb->frame(), home.get()) : thumb->frame();
    home->addSubview(thumb);
    thumb->setFrame(small);
  }
  home->bringSubviewToFront(thumb);
  home->insertSubviewBelowSubview(back, thumb.get());
  back->setHidden(false);
  back->setBackgroundColor(UIColor::clearColor());
  back->setFrame(CGRectMake(0, d, 320, H));
  if (headerView_) headerView_->setAlpha(1);
  const double w = imageSize_.width, h = imageSize_.height;
  CGRect fitted;
  // A picture that fits is centred at its own size and not enlarged. Otherwise the tighter side
  // decides, here with a height of 568. 640 x 960 fills the width: 320 x 480, with 44 points free
  // above and below. 600 x 1200 fills the height: 284 x 568, with 18 points free on each side.
  if (w <= 320 && h <= H) {
    fitted = CGRectMake((320 - w) / 2, (H - h) / 2 + d, w, h);
  } else if (h / H < w / 320) {
    const double g = h / (w / 320);
    fitted = CGRectMake(0, (H - g) / 2 + d, 320, g);
  } else {
    const double f = w / (h / H);
    fitted = CGRectMake((320 - f) / 2, d, f, H);
  }
  auto header = headerView_, headerBack = headerBacgroundView_;
  UIView::animateWithDuration(0.3, [header, headerBack, back, thumb, fitted] {
    if (header) header->setAlpha(0);
    if (headerBack) headerBack->setAlpha(0);
    back->setBackgroundColor(UIColor::blackColor());
    thumb->setFrame(fitted);
  });
}

// Shrinks the picture back and returns the thumbnail to its box. The saved frame is in the box's
// coordinates, so it is converted to those of the content view for the animation, and used as it
// is once the thumbnail is back inside. If the box no longer exists, the thumbnail stays in the
// content view.
void ShareViewController::restoreThumbnail() {
  auto home = shareHomeView_;
  auto thumb = smallImageView_;
  auto back = backViewWhenScaleImage_;
  auto parent = thumbnailParent_.lock();
  if (!home || !thumb || !back) return;
  const CGRect small = parent ? parent->convertRect(thumbnailFrame_, home.get()) : thumbnailFrame_;
  auto header = headerView_, headerBack = headerBacgroundView_;
  auto button = shareImageButton_;
  const CGRect frame = thumbnailFrame_;
  UIView::animateWithDuration(
      0.3,
      [header, headerBack, back, thumb, small] {
        thumb->setFrame(small);
        back->setBackgroundColor(UIColor::clearColor());
        if (header) header->setAlpha(1);
        if (headerBack) headerBack->setAlpha(1);
      },
      [back, thumb, parent, frame, button](bool) {
        // touchesEnded() takes a visible backdrop to mean that the picture is enlarged, so hiding
        // it here ends that state.
        back->setHidden(true);
        if (parent) {
          parent->addSubview(thumb);
          thumb->setFrame(frame);
        }
        // Adding the thumbnail again puts it on top of its siblings; the button has to be raised
        // above it to get the next tap.
        if (button && button->superview()) button->superview()->bringSubviewToFront(button.get());
      });
}

void ShareViewController::touchesEnded(const UITouchSet& touches, UIEvent* event) {
  // While the picture is enlarged, a touch only shrinks it and is not passed on.
  if (backViewWhenScaleImage_ && !backViewWhenScaleImage_->isHidden()) {
    restoreThumbnail();
    return;
  }
  view()->endEditing(true);
  UIViewController::touchesEnded(touches, event);
}

void ShareViewController::closeWebView(UIResponder*) {
  if (flow_) flow_->closeWebView();
}

// Starts preparing the picture as soon as the user begins to write, and raises the content by 40
// points. Album photos skip the raise, as their content already sits higher.
// textViewDidEndEditing() undoes it under the same test, so the album flag must not change in
// between.
void ShareViewController::textViewDidBeginEditing(UITextView* tv) {
  startPrepareSendImage();
  if (!isFromAlbum_ && shareHomeView_) {
    auto home = shareHomeView_;
    CGRect f = home->frame();
    f.origin.y -= 40;
    UIView::animateWithDuration(0.18, [home, f] { home->setFrame(f); });
  }
  if (placeholdLable_) placeholdLable_->setHidden(!tv->text().empty());
}

void ShareViewController::textViewDidEndEditing(UITextView* tv) {
  if (!isFromAlbum_ && shareHomeView_) {
    auto home = shareHomeView_;
    CGRect f = home->frame();
    f.origin.y += 40;
    UIView::animateWithDuration(0.18, [home, f] { home->setFrame(f); });
  }
  if (placeholdLable_) placeholdLable_->setHidden(!tv->text().empty());
}

bool ShareViewController::textViewShouldChangeTextInRangeReplacementText(UITextView* tv, NSRange,
                                                                         const std::string& replacement) {
  // The Return key closes the keyboard instead of adding a line. Only a replacement that is
  // exactly one newline counts, so pasted text with line breaks inside passes through.
  if (replacement == "\n") {
    tv->resignFirstResponder();
    return false;
  }
  return true;
}

void ShareViewController::textViewDidChange(UITextView* tv) {
  if (placeholdLable_) placeholdLable_->setHidden(!tv->text().empty());
  updateCounter();
}

// --- Back ---------------------------------------------------------------------------------------

void ShareViewController::back(UIResponder*) {
  // A second tap during the slide would store the cleared state and run the closing steps again.
  // viewWillAppear() lifts the guard.
  if (closing_) return;
  closing_ = true;
  observeApplication(false);
  cancelDeadline();
  if (retryTimer_) RunLoop::main().cancel(retryTimer_);
  retryTimer_ = 0;
  if (noticeTimer_) RunLoop::main().cancel(noticeTimer_);
  noticeTimer_ = 0;
  // This has to come before the album flag is cleared below. Ending the edit lowers the content by
  // 40 points unless the flag is set, and for an album photo it was never raised.
  view()->endEditing(true);
  for (auto& l : atFriends_) l.clear();
  if (shareTextView_) shareTextView_->setText("");
  if (numberNoticeLable_) numberNoticeLable_->setText("0/120");
  isShowLocation_ = false;
  if (locationBtn_) locationBtn_->setSelected(false);
  imageID_.clear();
  miniType_.clear();
  isFromAlbum_ = false;
  isImageUnsaved_ = false;
  isImageChanged_ = false;
  isStartShareThread_ = false;
  isBackButtonPressed_ = true;
  isClickedShareBtn_ = false;
  ++generation_;
  setIdle(false);
  QXShareService::getInstance()->cancelAll();

  // One entry per platform id, in the order in which viewWillAppear() reads them back.
  Array checked;
  for (bool c : chosen_) checked.push_back(Value(c));
  auto& defaults = NSUserDefaults::standardUserDefaults();
  defaults.setObject(Value(std::move(checked)), kCheckedKey);
  defaults.synchronize();

  preShareImage_.reset();
  if (smallImageView_) smallImageView_->setImage(nullptr);
  slideOut();
  if (friendsViewController_) friendsViewController_->isRemoveArrayInformation();
}

void ShareViewController::slideOut() {
  auto v = view();
  const double H = screenHeight(v);
  std::weak_ptr<ShareViewController> weak = weakSelf();
  UIView::animateWithDuration(
      0.3, [v, H] { v->setFrame(CGRectMake(320, 0, 320, H)); },
      [weak](bool) {
        auto self = weak.lock();
        // The strong pointer taken here keeps the controller alive to the end of the block, even
        // if the close handler drops its last other owner.
        if (!self) return;
        self->view()->removeFromSuperview();
        if (self->shareHomeView_) self->shareHomeView_->removeFromSuperview();
        NSNotificationCenter::defaultCenter().postNotificationName("ShareExitEnterCollage");
        // The handler is moved out of the member before it runs, so it can set a new one or
        // release the screen without destroying itself in mid-call.
        if (auto handler = std::move(self->closeHandler_)) handler();
      });
}
