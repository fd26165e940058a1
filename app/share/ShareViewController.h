#pragma once
// The share screen: one photo, a short text (at most 120 characters together with the mentions),
// the networks to post to, mentions of friends, a topic mark and the photo's location; the photo
// is uploaded ahead while the user types, then one batch post goes to every chosen network and a
// result line per chosen network is shown.
//
// Opening it (the editor, the collage, the album and the preview do it through the home screen):
//   auto share = std::make_shared<ShareViewController>(ShareViewController::nibNameForTallScreen(tall));
//   share->setPreShareImage(photo);            // within 1,000,000 pixels
//   share->setIsFromAlbum(...); share->setIsImageChanged(...); share->setGpsDateDictionary(gps);
//   share->setCloseHandler([] { ... });        // told once, on the main thread, when it has closed
//   hostView->addSubview(share->view());
//   share->viewWillAppear(false); share->viewDidAppear(false);
// The screen slides itself in from the right and, on its back button, out again; after the
// slide-out it takes its views away, posts "ShareExitEnterCollage" and calls the close handler.
// The host keeps the screen (a shared pointer) until then and drops it on the main thread.
//
// Mentions: onAtFriends() opens the friend picker (made on first use) over the screen; the picker
// reports back through atFriendsOver (addAtFriends, then returnFromFriendsViewController).
//
// Threads: everything here runs on the main thread. The upload and the batch post run on
// background queues; they hold copies of what they send and only a weak reference to the screen,
// and hand their replies back on the main queue, so the screen is always released on the main
// thread and a reply that arrives after the screen is gone is dropped.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/General/QXAlertView.h"
#include "app/share/AccountViewController.h"
#include "app/share/QXShareService.h"
#include "app/share/ShareNetworkWatch.h"
#include "app/share/WebLoginFlow.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/WebView.h"
#include "platform/system/Mail.h"
#include "platform/ui/alert.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/text.h"
#include "platform/ui/view_controller.h"

// The friend picker's host; both operations are required.
class atFriendsOver {
 public:
  virtual ~atFriendsOver() = default;
  // On confirm: the mention names per network (Sina Weibo, Tencent Weibo, RenRen).
  virtual void addAtFriends(const std::vector<std::string>& sinaFriendsArray,
                            const std::vector<std::string>& qqFriendsArray,
                            const std::vector<std::string>& renRenFriendsArray) = 0;
  // On confirm and on back, before the picker removes its view.
  virtual void returnFromFriendsViewController() = 0;
};

class FriendsViewController;

class ShareViewController : public platform::UIViewController,
                            public platform::UITextViewDelegate,
                            public platform::UIAlertViewDelegate,
                            public WebLoginFlowHost,
                            public atFriendsOver,
                            public accountSettingOver,
                            public QXShareProgressDelegate,
                            public platform::MFMailComposeViewControllerDelegate {
 public:
  explicit ShareViewController(std::string nibName);
  ~ShareViewController() override;
  static std::string nibNameForTallScreen(bool tall) {
    return tall ? "ShareViewController" : "ShareViewController-legacy";
  }
  // The display names by platform id 0 to 6.
  static const std::array<std::string, 7>& shareNameArray();
  // "sina" 0, "qq" 1, "qzone" 2, "renren" 3; -1 for any other name (not a network of the post).
  static int getPlatName(const std::string& name);
  // Reduces an image below a pixel budget: the image itself when w x h is below the budget,
  // otherwise floor(w f) x floor(h f) with f = sqrt(budget / (w h)), redrawn at scale 1.
  static platform::UIImagePtr scaleImageWithPixel(const platform::UIImagePtr& image, double pixel);
  // The pixel budget for a network type (2 Wi-Fi) and a share quality (0 to 2).
  static double pixelBudget(int netType, int quality);

  // Inputs, set before the view is shown.
  void setPreShareImage(platform::UIImagePtr image) { preShareImage_ = std::move(image); }
  platform::UIImagePtr preShareImage() const { return preShareImage_; }
  void setIsImageChanged(bool v) { isImageChanged_ = v; }
  void setIsFromAlbum(bool v) { isFromAlbum_ = v; }
  bool isFromAlbum() const { return isFromAlbum_; }
  // The picture was to be saved before sharing and could not be: no "saved" mark is shown.
  void setIsImageUnsaved(bool v) { isImageUnsaved_ = v; }
  // The "saved" mark under the title (shown for a picture from the editor or the collage).
  std::shared_ptr<platform::UIView> saveSuccessImageView() const { return saveSuccessImageView_; }
  void setGpsDateDictionary(platform::Dictionary gps) { gpsDateDictionary_ = std::move(gps); }
  // Called once after the screen has slid out and taken its views away.
  void setCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }
  // The friend picker, made on first use by the mentions button.
  std::shared_ptr<FriendsViewController> friendsViewController() const { return friendsViewController_; }
  // The account screen, made on first use by the accounts button.
  std::shared_ptr<AccountViewController> accountViewController() const { return accountViewController_; }

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewDidUnload() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;

  // Actions.
  void back(platform::UIResponder* sender);
  void onShareChoose(platform::UIResponder* sender);
  void onAtFriends(platform::UIResponder* sender);
  void onAddTheme(platform::UIResponder* sender);
  void onIsShareLocation(platform::UIResponder* sender);
  void onAccountsSetting(platform::UIResponder* sender);
  void shareImagePressed(platform::UIResponder* sender);
  void closeWebView(platform::UIResponder* sender);
  void onShare(platform::UIResponder* sender);

  void showNotice(const std::string& text) override;
  // After a login to Sina Weibo or Tencent Weibo: `refreshOnMain` is queued to the main queue from
  // the background queue, then the maker's account there is followed when the follow-us setting
  // is on. False, doing nothing, for the other networks.
  bool followWe(int sid, std::function<void()> refreshOnMain);
  void resetButtonImage(int sid);
  void checkTokenAndResetBtnImage();
  void changeTheAtFriendsNoticeLableNumber(bool sina, bool qq, bool renRen);
  // The counter's text for the current text and mention lists.
  void updateCounter();
  // "@name " per mention of a network 0, 1 or 3; "" for others.
  std::string getPlatFriendsStringForDes(int sid) const;
  void feedBackMessage();
  void noticeUploadSendImageFaild(const std::string& localFailure = {});
  void appWillEnterBackground();
  void appWillBecomeActive();
  void checkNetWork();
  // Writes the network type, the device's address and the carrier to the log.
  void printNetTypeAndIpAddress();
  // Shows the result notice when `count` results are in (every chosen network answered).
  void noticeShowShareResult(int count);
  static std::string sizeInfoForBytesSize(double size) { return QXShareService::sizeInfoForBytesSize(size); }
  // The edit menu offers nothing on this screen; it can take the first responder.
  bool canPerformAction(const std::string& action, platform::UIResponder* sender) const override;
  bool canBecomeFirstResponder() const override { return true; }

  // Callbacks.
  void textViewDidBeginEditing(platform::UITextView* tv) override;
  void textViewDidEndEditing(platform::UITextView* tv) override;
  bool textViewShouldChangeTextInRangeReplacementText(platform::UITextView* tv, platform::NSRange range,
                                                      const std::string& replacement) override;
  void textViewDidChange(platform::UITextView* tv) override;
  void alertViewClickedButtonAtIndex(platform::UIAlertView* alert, int index) override;
  void addAtFriends(const std::vector<std::string>& sina, const std::vector<std::string>& qq,
                    const std::vector<std::string>& renRen) override;
  void returnFromFriendsViewController() override;
  void updateTokenAndButtonImage() override;
  void returnFromAccountViewController() override;
  void loginSucceeded(SharePlatformID sid, const ShareLoginResult& result) override;
  void mailComposeControllerDidFinishWithResult(platform::MFMailComposeViewController& controller,
                                                platform::MFMailComposeResult result,
                                                const platform::NSError* error) override;
  // A touch ending on the screen: puts the enlarged photo back, else ends editing of the text.
  void touchesEnded(const platform::UITouchSet& touches, platform::UIEvent* event) override;

  // What the screen shows and knows (hosts and tests).
  bool isShareChosen(int sid) const { return sid >= 0 && sid < 7 && chosen_[static_cast<size_t>(sid)]; }
  bool isLogin(int sid) const { return sid >= 0 && sid < 7 && login_[static_cast<size_t>(sid)]; }
  bool isReachNetWork() const { return network_.reachable(); }
  bool isShowLocation() const { return isShowLocation_; }
  bool isPrepareSendImageFinished() const { return isPrepareSendImageFinished_; }
  bool isStartShareThread() const { return isStartShareThread_; }
  const std::string& imageID() const { return imageID_; }
  const std::string& miniType() const { return miniType_; }
  const std::vector<std::string>& atFriends(int sid) const;
  std::shared_ptr<QXAlertView> loadingView() const { return loadingView_; }
  // The last result, failure or interruption alert shown.
  std::shared_ptr<platform::UIAlertView> lastAlert() const { return lastAlert_; }
  std::shared_ptr<platform::UIButton> buttonForPlatform(int sid) const;
  std::shared_ptr<platform::UIButton> shareBtn() const { return shareBtn_; }
  std::shared_ptr<platform::UIButton> returnButton() const { return returnButton_; }
  std::shared_ptr<platform::UIButton> themeBtn() const { return themeBtn_; }
  std::shared_ptr<platform::UIButton> locationBtn() const { return locationBtn_; }
  std::shared_ptr<platform::UIButton> atFriendsBtn() const { return atFriendsBtn_; }
  std::shared_ptr<platform::UITextView> shareTextView() const { return shareTextView_; }
  std::shared_ptr<platform::UILabel> numberNoticeLable() const { return numberNoticeLable_; }
  std::shared_ptr<platform::UILabel> placeholdLable() const { return placeholdLable_; }
  std::shared_ptr<platform::UILabel> atFriendsNumberNoticeLable() const { return atFriendsNumberNoticeLable_; }
  std::shared_ptr<platform::UIView> shareHomeView() const { return shareHomeView_; }
  std::shared_ptr<platform::UIView> headerView() const { return headerView_; }
  std::shared_ptr<platform::UIImageView> titleImageView() const { return titleImageView_; }
  std::shared_ptr<platform::UIImageView> smallImageView() const { return smallImageView_; }
  std::shared_ptr<platform::UIButton> shareImageButton() const { return shareImageButton_; }
  // The web login container and its browser.
  std::shared_ptr<platform::UIView> webView1() const { return webView1_; }
  std::shared_ptr<platform::UIWebView> loginWebView() const { return webView_; }
  WebLoginFlow* loginFlow() const { return flow_.get(); }
  // The black backdrop behind the enlarged photo (made on first use).
  std::shared_ptr<platform::UIView> backViewWhenScaleImage() const { return backViewWhenScaleImage_; }
  // The mail composer while it is up (made on first use).
  std::shared_ptr<platform::MFMailComposeViewController> mailComposer() const { return mcvc_; }

 private:
  // A screen slides in from the right (`arriving`, placed at its right already, whose header
  // `arrivingHeader` fades in) while the share screen's content goes out to the left; the content
  // leaves the view once it is out, unless the share screen is closing meanwhile.
  void slideOver(const std::shared_ptr<platform::UIView>& arriving,
                 std::function<std::shared_ptr<platform::UIView>()> arrivingHeader);
  // The share screen's content comes back from the left while `leaving` (a screen slid over it,
  // whose header `leavingHeader` fades) goes out to the right; `done` runs when it has gone.
  void slideBackFrom(const std::shared_ptr<platform::UIView>& leaving,
                     std::function<std::shared_ptr<platform::UIView>()> leavingHeader, std::function<void()> done);
  void startPrepareSendImage();
  void prepareSendImage();
  void prepareFinished(const ShareReply& reply, unsigned generation, const std::string& localFailure = {});
  void prepareUploadImage();
  void batchFinished(const ShareReply& reply, unsigned generation);
  void cancelDeadline();
  void showAlert(const std::string& title, const std::string& message);
  void observeApplication(bool on);
  void slideOut();
  void setIdle(bool keepAwake);
  void mailThePhoto();
  void restoreThumbnail();
  std::weak_ptr<ShareViewController> weakSelf();
  // The height of `view` in points; 568 while there is none.
  static double screenHeight(const std::shared_ptr<platform::UIView>& view);

  // Views.
  std::shared_ptr<platform::UIView> headerView_, headerBacgroundView_, shareHomeView_, webView1_, clearWhiteView_;
  std::shared_ptr<platform::UIButton> returnButton_, shareImageButton_, closeWebBtn_;
  std::shared_ptr<platform::UIImageView> titleImageView_, smallImageView_, atFriendsNumberNoticeImageView_;
  std::shared_ptr<platform::UIView> saveSuccessImageView_;
  std::shared_ptr<platform::UITextView> shareTextView_;
  std::shared_ptr<platform::UILabel> placeholdLable_, numberNoticeLable_, atFriendsNumberNoticeLable_;
  std::shared_ptr<platform::UIActivityIndicatorView> waitActivity_;
  std::array<std::shared_ptr<platform::UIButton>, 7> platformButtons_;
  std::shared_ptr<platform::UIButton> locationBtn_, atFriendsBtn_, themeBtn_, shareBtn_, accountsSettingBtn_;
  std::shared_ptr<platform::UIWebView> webView_;
  std::shared_ptr<platform::UIView> backViewWhenScaleImage_;
  // Where the thumbnail sits in the interface file, to put it back after it was enlarged.
  std::weak_ptr<platform::UIView> thumbnailParent_;
  platform::CGRect thumbnailFrame_{};
  std::shared_ptr<platform::MFMailComposeViewController> mcvc_;

  // Inputs.
  platform::UIImagePtr preShareImage_;
  bool isImageChanged_ = false, isFromAlbum_ = false, isImageUnsaved_ = false;
  platform::Dictionary gpsDateDictionary_;
  std::function<void()> closeHandler_;

  // Screen state.
  std::array<bool, 7> chosen_{}, login_{};
  std::array<std::vector<std::string>, 3> atFriends_;  // Sina Weibo, Tencent Weibo, RenRen
  bool isShowLocation_ = false;
  platform::CGSize imageSize_{};
  std::shared_ptr<FriendsViewController> friendsViewController_;
  std::shared_ptr<AccountViewController> accountViewController_;
  std::shared_ptr<WebLoginFlow> flow_;
  std::shared_ptr<QXAlertView> loadingView_;
  std::shared_ptr<platform::UIAlertView> lastAlert_;
  platform::RunLoop::TimerId noticeTimer_ = 0;
  bool observingApp_ = false;
  bool closing_ = false;

  // Sending state.
  ShareNetworkWatch network_;
  std::string imageID_, miniType_;
  bool isPrepareSendImageMethodCalled_ = false, isPrepareSendImageFinished_ = false, isClickedShareBtn_ = false;
  bool isStartShareThread_ = false, isGotoBackground_ = false, isBackButtonPressed_ = false;
  bool isHasNoticeOnceMore_ = false;
  int tryReuploadCount_ = 3;
  int sharePlatTotalCount_ = 0;
  std::array<std::string, 7> isShareSuccessArray_, errorReasonArray_;
  platform::RunLoop::TimerId deadlineTimer_ = 0, retryTimer_ = 0;
  // Raised by back: a reply of a worker started before it is dropped.
  unsigned generation_ = 0;
};
