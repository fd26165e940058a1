/*
 * Runs the settings page as two panes under a 44 point top bar: the main list and a holder that
 * sub-screens slide into. A button action fetches its cached controller, openSubScreen puts the
 * view and title picture in place, and doAnimation moves both panes. The alpha of the sub-screen
 * title picture is the shared state that tells the return button whether to slide back to the list
 * or close the page. The music switch writes straight to SettingsModel, and the mail actions
 * choose between the in-app composer and a mailto address. The controller must be owned by a
 * shared_ptr, because closing and help use shared_from_this.
 */
#include "app/home/Settings/SettingsViewController.h"

#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/QXAlertView.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "app/share/AccountViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/UIImage.h"
#include "platform/system/Device.h"
#include "platform/ui/nib.h"

using namespace platform;

SettingsViewController::SettingsViewController(std::string nibName) : UIViewController(std::move(nibName)) {}

SettingsViewController::~SettingsViewController() = default;

// The screen size is read from the nib name. "SettingsViewController-legacy" has 29 characters,
// the 7 from position 22 on are "-legacy", and the result is false. A name shorter than 7
// characters skips the comparison and counts as tall.
bool SettingsViewController::isTallScreen() const {
  const std::string& n = nibName();
  return !(n.size() >= 7 && n.compare(n.size() - 7, 7, "-legacy") == 0);
}

// The strings must match the outlet and selector names in the nibs of both screen sizes. The
// action closures hold a bare this, so they must not run once the controller is gone.
void SettingsViewController::bindNib(NibBinder& b) {
  b.outlet("returnButton", returnButton_);
  b.outlet("settingScrollView", settingScrollView_);
  b.outlet("saveSettingButton", saveSettingButton_);
  b.outlet("shareImageSizeButton", shareImageSizeButton_);
  b.outlet("processImageQualityButton", processImageQualityButton_);
  b.outlet("setupSettingButton", setupSettingButton_);
  b.outlet("infoButton", infoButton_);
  b.outlet("shareSettingButton", shareSettingButton_);
  b.outlet("helpButton", helpButton_);
  b.outlet("feedbackButton", feedbackButton_);
  b.outlet("reviewButton", reviewButton_);
  b.outlet("inviteFriendButton", inviteFriendButton_);
  b.outlet("musicSwitch", musicSwitch_);
  b.outlet("animationView", animationView_);
  b.outlet("titleImageView", titleImageView_);
  b.outlet("animationTitleImageView", animationTitleImageView_);
  b.outlet("topBarView", topBarView_);
  b.action("returnButtonTapped:", [this](UIResponder* s) { returnButtonTapped(s); });
  b.action("saveSettingButtonTapped:", [this](UIResponder* s) { saveSettingButtonTapped(s); });
  b.action("shareImageSizeButtonTapped:", [this](UIResponder* s) { shareImageSizeButtonTapped(s); });
  b.action("processImageQualityButtonTapped:", [this](UIResponder* s) { processImageQualityButtonTapped(s); });
  b.action("setupSettingButtonTapped:", [this](UIResponder* s) { setupSettingButtonTapped(s); });
  b.action("musicSwitchValueChanged:", [this](UIResponder* s) { musicSwitchValueChanged(s); });
  b.action("shareSettingButtonTapped:", [this](UIResponder* s) { shareSettingButtonTapped(s); });
  b.action("infoButtonTapped:", [this](UIResponder* s) { infoButtonTapped(s); });
  b.action("feedbackButtonTapped:", [this](UIResponder* s) { feedbackButtonTapped(s); });
  b.action("reviewButtonTapped:", [this](UIResponder* s) { reviewButtonTapped(s); });
  b.action("inviteFriendButtonTapped:", [this](UIResponder* s) { inviteFriendButtonTapped(s); });
  b.action("helpButtonTapped:", [this](UIResponder* s) { helpButtonTapped(s); });
}

void SettingsViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  // The content is 480 high for both nibs, so the list scrolls wherever the scroll view is lower
  // than that, as it is below the 44 point bar on a 480 point screen.
  settingScrollView_->setContentSize(CGSizeMake(320, 480));
}

void SettingsViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // The stored value is read again at each appearance, so the switch also follows a change made
  // elsewhere in the meantime.
  musicSwitch_->setOn(SettingsModel::getInstance().bMusic());
}

// Lets go of the outlets only; the sub-screen controllers, the guide and the close callback stay.
// With animationTitleImageView_ null, isShowingSubScreen answers false until the nib is bound
// again.
void SettingsViewController::viewDidUnload() {
  returnButton_.reset();
  settingScrollView_.reset();
  saveSettingButton_.reset();
  shareImageSizeButton_.reset();
  processImageQualityButton_.reset();
  setupSettingButton_.reset();
  infoButton_.reset();
  shareSettingButton_.reset();
  helpButton_.reset();
  feedbackButton_.reset();
  reviewButton_.reset();
  inviteFriendButton_.reset();
  musicSwitch_.reset();
  animationView_.reset();
  titleImageView_.reset();
  animationTitleImageView_.reset();
  topBarView_.reset();
  UIViewController::viewDidUnload();
}

// ---- sub-screens --------------------------------------------------------------------------------

std::shared_ptr<SaveSettingViewController> SettingsViewController::saveSettingViewController() {
  // The first call makes the controller and later calls hand back the same one, so a sub-screen
  // keeps its state between visits although returnButtonTapped takes its view out of the holder.
  // The five getters below follow the same pattern and pass on this page's screen size.
  if (!saveSettingViewController_)
    saveSettingViewController_ =
        std::make_shared<SaveSettingViewController>(settingsNibName("SaveSettingViewController", isTallScreen()));
  return saveSettingViewController_;
}

std::shared_ptr<ShareImageSizeSettingViewController> SettingsViewController::shareImageSizeSettingViewController() {
  if (!shareImageSizeSettingViewController_)
    shareImageSizeSettingViewController_ = std::make_shared<ShareImageSizeSettingViewController>(
        settingsNibName("ShareImageSizeSettingViewController", isTallScreen()));
  return shareImageSizeSettingViewController_;
}

std::shared_ptr<ImageSizeSettingViewController> SettingsViewController::imageSizeSettingViewController() {
  if (!imageSizeSettingViewController_)
    imageSizeSettingViewController_ =
        std::make_shared<ImageSizeSettingViewController>(settingsNibName("ImageSizeSettingViewController", isTallScreen()));
  return imageSizeSettingViewController_;
}

std::shared_ptr<SetupSettingViewController> SettingsViewController::setupSettingViewController() {
  if (!setupSettingViewController_)
    setupSettingViewController_ =
        std::make_shared<SetupSettingViewController>(settingsNibName("SetupSettingViewController", isTallScreen()));
  return setupSettingViewController_;
}

std::shared_ptr<InfoSettingViewController> SettingsViewController::infoSettingViewController() {
  if (!infoSettingViewController_)
    infoSettingViewController_ =
        std::make_shared<InfoSettingViewController>(settingsNibName("InfoSettingViewController", isTallScreen()));
  return infoSettingViewController_;
}

std::shared_ptr<AccountViewController> SettingsViewController::accountViewController() {
  if (!accountViewController_)
    accountViewController_ = std::make_shared<AccountViewController>(AccountViewController::nibNameForTallScreen(isTallScreen()));
  return accountViewController_;
}

// doAnimation raises this alpha to 1 and returnButtonTapped lowers it to 0. A new way of showing a
// sub-screen has to go through doAnimation too, or the return button would close the whole page
// instead of sliding back.
bool SettingsViewController::isShowingSubScreen() const {
  return animationTitleImageView_ && animationTitleImageView_->alpha() != 0;
}

// Adds a view and removes none: it relies on returnButtonTapped having emptied the holder. The
// view and picture go in before the slide starts, so they are already there when the holder comes
// into sight.
void SettingsViewController::openSubScreen(const std::shared_ptr<UIViewController>& screen, const char* titlePicture) {
  animationView_->addSubview(screen->view());
  animationTitleImageView_->setImage(UIImage::imageNamed(titlePicture));
  doAnimation();
}

// Both panes are 320 wide and move left together: the holder goes from x 320 to 0 while the list
// goes to -320. The y of 44 keeps them below the top bar, and the list takes on the holder's
// height.
void SettingsViewController::doAnimation() {
  const double h = animationView_->frame().size.height;
  // The start state is set outside the animation block, so the holder enters from the right edge
  // wherever it last stood and its title fades in from nothing.
  animationView_->setFrame(CGRectMake(320, 44, 320, h));
  animationTitleImageView_->setAlpha(0);
  // The block copies these pointers instead of reaching through this, so the views outlast the
  // animation even if viewDidUnload resets the outlets meanwhile.
  auto scroll = settingScrollView_;
  auto holder = animationView_;
  auto title = titleImageView_;
  auto subTitle = animationTitleImageView_;
  UIView::animateWithDuration(0.3, 0, 0, [=] {
    scroll->setFrame(CGRectMake(-320, 44, 320, h));
    holder->setFrame(CGRectMake(0, 44, 320, h));
    subTitle->setAlpha(1);
    title->setAlpha(0);
  }, nullptr);
}

void SettingsViewController::saveSettingButtonTapped(UIResponder*) {
  openSubScreen(saveSettingViewController(), "on_font_save.png");
}

void SettingsViewController::shareImageSizeButtonTapped(UIResponder*) {
  openSubScreen(shareImageSizeSettingViewController(), "on_font_quality.png");
}

// The names cross here: this button opens the ImageSizeSettingViewController, while
// ShareImageSizeSettingViewController belongs to the button above. Keep the picture names paired
// with their own buttons.
void SettingsViewController::processImageQualityButtonTapped(UIResponder*) {
  openSubScreen(imageSizeSettingViewController(), "on_font_dealQuality.png");
}

void SettingsViewController::setupSettingButtonTapped(UIResponder*) {
  openSubScreen(setupSettingViewController(), "on_font_start.png");
}

void SettingsViewController::shareSettingButtonTapped(UIResponder*) {
  auto accounts = accountViewController();
  // The top bar heads this page with its title and back button; the account screen's own header,
  // whose back button has nobody to tell here, stays out of sight and the list starts under the bar.
  const CGRect holder = animationView_->bounds();
  // bounds() starts at 0,0, as a child of the holder needs; frame() would add the holder's own
  // offset. The view is fetched before the header and content are asked for, since those are
  // outlets that come from its nib.
  accounts->view()->setFrame(holder);
  if (auto header = accounts->headerView()) header->setHidden(true);
  if (auto content = accounts->contentView()) content->setFrame(holder);
  openSubScreen(accounts, "on_font_shareSet.png");
  // The login container lies over the whole screen, above the sub-screen holder.
  auto web = accounts->showWebView();
  // On the first opening the container still belongs to another parent, and addSubview moves it
  // here. The return button empties only animationView_, so on later openings it is already in
  // place and the check skips the move.
  if (web && web->superview() != view().get()) view()->addSubview(web);
}

void SettingsViewController::infoButtonTapped(UIResponder*) {
  openSubScreen(infoSettingViewController(), "on_font_info.png");
}

// Does the steps of openSubScreen itself, because enterSettings and the frame have to come between
// adding the guide's view and the slide.
void SettingsViewController::helpButtonTapped(UIResponder*) {
  if (!userGuideViewController_) {
    userGuideViewController_ =
        std::make_shared<UserGuideViewController>(UserGuideViewController::nibNameForTallScreen(isTallScreen()));
    userGuideViewController_->setDelegate(std::static_pointer_cast<SettingsViewController>(shared_from_this()));
  }
  animationView_->addSubview(userGuideViewController_->view());
  userGuideViewController_->enterSettings();
  // The holder sits at y 44, so -44 puts the guide's top at 0 on the screen, running beneath the
  // bar. That gives it the full height of 568 or 480.
  userGuideViewController_->view()->setFrame(CGRectMake(0, -44, 320, isTallScreen() ? 568 : 480));
  animationTitleImageView_->setImage(UIImage::imageNamed("on_font_help.png"));
  doAnimation();
}

// One button with two meanings. With a sub-screen up it plays doAnimation backwards and ends
// there; on the main list it shrinks and removes the whole page.
void SettingsViewController::returnButtonTapped(UIResponder*) {
  if (isShowingSubScreen()) {
    const double h = animationView_->frame().size.height;
    auto scroll = settingScrollView_;
    auto holder = animationView_;
    auto title = titleImageView_;
    auto subTitle = animationTitleImageView_;
    UIView::animateWithDuration(
        0.3, 0, 0,
        [=] {
          holder->setFrame(CGRectMake(320, 44, 320, h));
          scroll->setFrame(CGRectMake(0, 44, 320, h));
          subTitle->setAlpha(0);
          title->setAlpha(1);
        },
        [holder](bool) {
          // The list is copied first, because removeFromSuperview changes the holder's children
          // while the loop runs. Only views are removed; their controllers stay cached for the
          // next visit.
          const auto subviews = holder->subviews();
          for (const auto& v : subviews) v->removeFromSuperview();
        });
    return;
  }
  auto v = view();
  // Holding self keeps the controller alive until the animation ends, even if the host drops its
  // pointer, so closed_ can still be called.
  auto self = std::static_pointer_cast<SettingsViewController>(shared_from_this());
  UIView::animateWithDuration(
      0.3, 0, 0,
      [v] {
        // The view is left at a tenth of its size and fully transparent, so whoever shows it again
        // has to set both back.
        v->setTransform(CGAffineTransformMakeScale(0.1, 0.1));
        v->setAlpha(0);
      },
      [self, v](bool) {
        // The view is gone from its parent before the callback runs, so the host may release the
        // page there.
        v->removeFromSuperview();
        if (self->closed_) self->closed_();
      });
}

void SettingsViewController::animationShowTopbarForUserGuide(UserGuideViewController*) {
  auto bar = topBarView_;
  // Read before the animation begins, so the block works towards a fixed target: a bar at alpha 1
  // goes to 0, and one at 0 goes to 1.
  const bool visible = bar->alpha() != 0;
  UIView::animateWithDuration(0.3, [bar, visible] { bar->setAlpha(visible ? 0 : 1); });
}

// There are three outcomes. A written setting gives no notice; one that is in place but not
// reported as written gives the notice and carries on; one that is neither gives the notice, puts
// the switch back and stops. The sound plays only when switching on.
void SettingsViewController::musicSwitchValueChanged(UIResponder*) {
  const bool on = musicSwitch_->isOn();
  const SettingWrite write = SettingsModel::getInstance().setBMusic(on);
  if (!write.written()) {
    // An earlier notice still on screen is closed first, so repeated failures don't pile up.
    if (notice_ && notice_->isVisible()) notice_->dismissWithClickedButtonIndex(0, false);
    notice_ = tellSettingWrite(write);
    // The switch shows the stored setting: the old one, unless the new one is in the file.
    musicSwitch_->setOn(SettingsModel::getInstance().bMusic());
    if (!write.inPlace()) return;
  }
  if (on) {
    if (auto app = AppDelegate::getInstance()) app->playFunctionBtnSound();
  }
}

// ---- mail and store -----------------------------------------------------------------------------

std::string SettingsViewController::mailtoAddress(const std::string& to, const std::string& subject,
                                                  const std::string& body) {
  // Subject and body are escaped as components, because a raw "&" inside them would read as the
  // start of another field. An empty recipient gives "mailto:?subject=...&body=...", which is
  // still a valid address.
  return "mailto:" + percentEscape(to) + "?subject=" + percentEscapeComponent(subject) +
         "&body=" + percentEscapeComponent(body);
}

void SettingsViewController::launchMailAppOnDevice(const std::string& to, const std::string& subject,
                                                   const std::string& body) {
  openURL(mailtoAddress(to, subject, body));
}

void SettingsViewController::presentComposer(const std::shared_ptr<MFMailComposeViewController>& composer) {
  // The delegate is set before the sheet is shown, since mailComposeControllerDidFinishWithResult
  // is what dismisses it. Both mail actions present their composer through here for that reason.
  composer->setMailComposeDelegate(this);
  presentViewController(composer, true, nullptr);
}

void SettingsViewController::displayComposerSheet() {
  auto composer = std::make_shared<MFMailComposeViewController>();
  composer->setSubject(NSLocalizedString("supportMailSubject", ""));
  composer->setToRecipients({NSLocalizedString("supportMailAddress", "")});
  composer->setMessageBody(NSLocalizedString("suggest", ""), false);
  presentComposer(composer);
}

void SettingsViewController::feedbackButtonTapped(UIResponder*) {
  // The composer needs a mail account on the device. Without one the same recipient, subject and
  // text go out through a mailto address.
  if (MFMailComposeViewController::canSendMail()) {
    displayComposerSheet();
    return;
  }
  launchMailAppOnDevice(NSLocalizedString("supportMailAddress", ""), NSLocalizedString("supportMailSubject", ""),
                        NSLocalizedString("suggest", ""));
}

// Both routes carry the store address: as a link in an HTML body from the composer, or as bare
// text in the mailto address, which has no room for HTML or an attachment.
void SettingsViewController::inviteFriendButtonTapped(UIResponder*) {
  const std::string subject = NSLocalizedString("friendMailSubject", "");
  const std::string store = kStorePageAddress;
  if (!MFMailComposeViewController::canSendMail()) {
    // No recipient: the user picks the friend in the mail application.
    launchMailAppOnDevice("", subject, store);
    return;
  }
  auto composer = std::make_shared<MFMailComposeViewController>();
  composer->setSubject(subject);
  // The icon is optional: if the picture is missing or can't be encoded, the invitation goes out
  // without it.
  if (auto icon = UIImage::imageNamed("appicon.png")) {
    if (auto jpeg = UIImageJPEGRepresentation(icon, 0.9)) composer->addAttachmentData(*jpeg, "image/jpg", "appicon");
  }
  composer->setMessageBody("<a href=\"" + store + "\">" + store + "</a>", true);
  presentComposer(composer);
}

// The result and error are ignored: sent, saved, cancelled or failed, the sheet is closed the same
// way.
void SettingsViewController::mailComposeControllerDidFinishWithResult(MFMailComposeViewController&,
                                                                      MFMailComposeResult, const NSError*) {
  dismissViewControllerAnimated(true, nullptr);
}

void SettingsViewController::reviewButtonTapped(UIResponder*) {
  // The store opens outside the app (a browser here): a notice says what is happening meanwhile.
  const bool opened = openURL(kReviewPageAddress);
  // The notice is made after the attempt because its text depends on whether openURL succeeded.
  auto notice = std::make_shared<QXAlertView>("", 2.0);
  notice->progressMessage()->setText(NSLocalizedString(opened ? "ReviewPageOpening" : "ReviewPageOpenFailed", ""));
  notice->show();
}
