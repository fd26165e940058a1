// The album screen's frame: its making, its view and table, the main context and result
// controller, the progress strip, the exclusive-task state, the buttons and the newest thumbnail.
#include "app/album/AlbumViewController.h"

#include <cmath>

#include "app/album/AlbumFiles.h"
#include "app/foundation/Album/CustomFetchedResultsController.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/DatabaseStack.h"
#include "app/foundation/General/QXAlertView.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/Services.h"
#include "platform/ui/alert.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {
// One progress maximum for the whole process (import and export share it).
std::atomic<double> gProgressMaximum{0};
}  // namespace

// Without an application object the tall layout is assumed.
bool albumTallScreen() {
  auto app = AppDelegate::getInstance();
  return !app || app->isNewRatioOfScreen();
}

// A context passed in wins over the application's, which wins over the current database stack's.
// If none is there the main context stays null, and the methods below then work without a result
// controller.
AlbumViewController::AlbumViewController(std::string nibName, NSManagedObjectContext* context)
    : UIViewController(std::move(nibName)), givenContext_(context) {
  // The main context is made (on the main thread) before any save needs its coordinator.
  if (givenContext_) managedObjectContext_ = givenContext_;
  else if (auto app = AppDelegate::getInstance()) managedObjectContext_ = app->managedObjectContext();
  else if (DatabaseStack* stack = DatabaseStack::current()) managedObjectContext_ = stack->managedObjectContext();
}

AlbumViewController::~AlbumViewController() {
  // The result controller may be the shared one and can outlive this album. Its delegate is
  // cleared only while it is still this album, so that another album which has taken it over keeps
  // its updates.
  if (fetchedResultsController_ && fetchedResultsController_->delegate() == this)
    fetchedResultsController_->setDelegate(nullptr);
  if (photoTableView) {
    photoTableView->setDataSource(nullptr);
    photoTableView->setDelegate(nullptr);
  }
}

void AlbumViewController::registerWithApplication() {
  AppDelegate::setAlbumViewControllerFactory(
      [](const std::string& nib) { return std::make_shared<AlbumViewController>(nib); });
}

NSManagedObjectContext* AlbumViewController::managedObjectContext() { return managedObjectContext_; }

// Gives other contexts the main context's coordinator so that they work on the same store; null
// when the album has no main context.
std::shared_ptr<NSPersistentStoreCoordinator> AlbumViewController::managedObjectContextCoordinator() const {
  return managedObjectContext_ ? managedObjectContext_->persistentStoreCoordinator() : nullptr;
}

// Made on first use. An album with its own context gets a controller of its own over that context,
// while the others use the shared one, whose delegate becomes the album that set it last. Returns
// null without a main context, so callers have to check.
NSFetchedResultsController* AlbumViewController::fetchedResultsController() {
  if (!fetchedResultsController_ && managedObjectContext_) {
    if (givenContext_)
      fetchedResultsController_ = std::make_shared<CustomFetchedResultsController>(
          CustomFetchedResultsController::Kind::Album, givenContext_);
    else
      fetchedResultsController_ = CustomFetchedResultsController::sharedFetchedResultsController();
    if (fetchedResultsController_) fetchedResultsController_->setDelegate(this);
  }
  return fetchedResultsController_.get();
}

void AlbumViewController::prepareFectedResult() {
  if (auto* frc = fetchedResultsController()) {
    NSError error;
    frc->performFetch(&error);
    // From here on viewDidAppear skips its first load with the "Loading..." notice.
    isFetched_ = true;
  }
}

// Fetches again on each call, so the list reflects the store at that moment rather than the last
// table reload. Objects that are not Photo_v1 are left out.
std::vector<std::shared_ptr<Photo_v1>> AlbumViewController::photos() {
  prepareFectedResult();
  std::vector<std::shared_ptr<Photo_v1>> out;
  if (auto* frc = fetchedResultsController())
    for (const auto& o : frc->fetchedObjects())
      if (auto p = std::dynamic_pointer_cast<Photo_v1>(o)) out.push_back(p);
  return out;
}

// ---------------------------------------------------------------------------------------------
// View

void AlbumViewController::bindNib(NibBinder& binder) {
  binder.outlet("photoTableView", photoTableView);
  binder.outlet("maskView", maskView);
  binder.outlet("manageFooterBar", manageFooterBar);
  binder.outlet("exportFooterBar", exportFooterBar);
  binder.outlet("HomeHeaderBar", HomeHeaderBar);
  binder.outlet("DoneHeaderBar", DoneHeaderBar);
  binder.outlet("exportProcessLabelIndicator", exportProcessLabelIndicator);
  binder.outlet("progressIndicatorBackgroundImage", progressIndicatorBackgroundImage);
  binder.outlet("headerBarBackgroundImage", headerBarBackgroundImage);
  binder.outlet("titleImageView", titleImageView);
  binder.outlet("btnMangage", btnMangage);
  binder.outlet("btnImport", btnImport);
  binder.outlet("btnShare", btnShare);
  binder.outlet("btnExport", btnExport);
  binder.outlet("btnDelete", btnDelete);
  binder.outlet("btnSelectAll", btnSelectAll);
  binder.outlet("btnCamera", btnCamera);
  binder.outlet("btnHome", btnHome);
  binder.outlet("deleteAlertView", deleteAlertView);
  binder.outlet("alertBackgroundView", alertBackgroundView);
  binder.action("returnTapped:", [this](NibBinder::Sender) { returnTapped(); });
  binder.action("cameraButtonTapped:", [this](NibBinder::Sender) { cameraButtonTapped(); });
  binder.action("importTapped:", [this](NibBinder::Sender) { importTapped(); });
  binder.action("manageTapped:", [this](NibBinder::Sender) { manageTapped(); });
  binder.action("doneButtonTapped:", [this](NibBinder::Sender) { doneButtonTapped(); });
  binder.action("exportTapped:", [this](NibBinder::Sender) { exportTapped(); });
  binder.action("shareTapped:", [this](NibBinder::Sender) { shareTapped(); });
  binder.action("deleteTapped:", [this](NibBinder::Sender) { deleteTapped(); });
  binder.action("deleteAllTapped:", [this](NibBinder::Sender) { deleteAllTapped(); });
  binder.action("selectAllButtonTapped:", [this](NibBinder::Sender) { selectAllButtonTapped(); });
  // The alert's buttons share this one action and are told apart by the sender's tag; a sender
  // that is not a view counts as 0.
  binder.action("alertVIewButtonsTapped:", [this](NibBinder::Sender s) {
    auto* v = dynamic_cast<UIView*>(s);
    alertViewButtonsTapped(v ? v->tag() : 0);
  });
}

void AlbumViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  // Exclusive touch keeps two of these buttons from being pressed at the same moment, which could
  // start two tasks together.
  for (auto* b : {&btnCamera, &btnDelete, &btnExport, &btnImport, &btnMangage, &btnSelectAll, &btnShare, &btnHome})
    if (*b) (*b)->setExclusiveTouch(true);
  if (photoTableView) {
    photoTableView->setDataSource(this);
    photoTableView->setDelegate(this);
    photoTableView->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
  }
  // These views come with the nib but are not part of the resting screen. The outlets still hold
  // them, so the mask, for instance, can be added again when a progress strip starts.
  if (maskView) maskView->removeFromSuperview();
  if (deleteAlertView) deleteAlertView->removeFromSuperview();
  if (alertBackgroundView) alertBackgroundView->removeFromSuperview();
  if (DoneHeaderBar) DoneHeaderBar->removeFromSuperview();
  bManageSelected_ = false;
}

void AlbumViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // The album can go away with its preview on top (0.6 s after a hand-off to the editor, or
  // with the collage's return home); it comes back as its grid, so a preview left in its view
  // goes now, before the album's bars are put in front again.
  std::shared_ptr<AlbumPreViewViewController> preview;
  {
    // The lock covers only the copying of the pointer; the view work below runs without it, on a
    // preview kept alive by the copy.
    std::lock_guard<std::mutex> lock(previewMutex_);
    preview = albumPreViewController_;
  }
  if (preview && preview->isViewLoaded())
    for (const auto& v : {preview->view(), preview->headerBar, preview->footerBar})
      if (v) v->removeFromSuperview();
  // Manage mode does not survive leaving the screen. The flag has to be reset before
  // updateToolBar, which chooses the footer bar by it.
  if (bManageSelected_) {
    bManageSelected_ = false;
    if (titleImageView) titleImageView->setImage(UIImage::imageNamed("on_font_favorites.png"));
    if (btnMangage) {
      btnMangage->setImage(UIImage::imageNamed("btn_manager_default.png"), UIControlStateNormal);
      btnMangage->setImage(UIImage::imageNamed("btn_manager_pressed.png"), UIControlStateHighlighted);
    }
  }
  updateToolBar();
  if (photoTableView) photoTableView->setContentOffset(CGPointMake(0, 0));
}

void AlbumViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  // Only the first appearance fetches here. The fetch comes before the table and button updates
  // because both read the fetched sections and objects.
  if (!isFetched_) {
    auto hud = ProgressHUD::showHUDAddedTo(view(), true);
    if (hud) hud->setLabelText(NSLocalizedString("Loading..."));
    prepareFectedResult();
    ProgressHUD::hideHUDForView(view(), true);
    updateTable();
    updateToolBar();
    updateButtons();
    return;
  }
  updateButtons();
  updateTable();
}

void AlbumViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  photoImages_.clear();
}

// The selection is given up along with the cached images. Photos and index paths are cleared
// together so that the two lists keep describing the same choice.
void AlbumViewController::didReceiveMemoryWarning() {
  selectedPhotos_.clear();
  selectedPhotoIndexPaths_.clear();
  photoImages_.clear();
  UIViewController::didReceiveMemoryWarning();
}

// Day sections of four-photo rows; each row shows its photos' thumbnails.
int AlbumViewController::numberOfSectionsInTableView(UITableView*) {
  // Reads the field and not the accessor, so a table asking early gets 0 sections instead of
  // causing a result controller to be made.
  if (!fetchedResultsController_) return 0;
  return static_cast<int>(fetchedResultsController_->sections().size());
}

int AlbumViewController::tableViewNumberOfRowsInSection(UITableView*, int section) {
  if (!fetchedResultsController_) return 0;
  const auto& sections = fetchedResultsController_->sections();
  if (section < 0 || static_cast<size_t>(section) >= sections.size()) return 0;
  // Rounds up to whole rows of four: 8 photos give 11 / 4 = 2 rows, 9 give 12 / 4 = 3, and an
  // empty section gives 0.
  return static_cast<int>((sections[static_cast<size_t>(section)].numberOfObjects() + 3) / 4);
}

// The delegate and the four slot records are set once, when a cell is made. A dequeued cell keeps
// them with its previous row's values, so configureCell has to run for new and reused cells alike.
std::shared_ptr<UITableViewCell> AlbumViewController::tableViewCellForRowAtIndexPath(UITableView* tv, NSIndexPath ip) {
  auto cell = std::dynamic_pointer_cast<AlbumViewCell>(tv->dequeueReusableCellWithIdentifier("PhotosCell"));
  if (!cell) {
    cell = std::make_shared<AlbumViewCell>(UITableViewCellStyleDefault, "PhotosCell",
                                           albumTallScreen() ? "AlbumCellViewController" : "AlbumCellViewController-legacy");
    cell->cellViewController()->setDelegate(this);
    std::vector<AlbumCellThumbnailPtr> slots;
    for (int k = 0; k < 4; ++k) slots.push_back(std::make_shared<AlbumCellThumbnail>());
    cell->cellViewController()->setAlbumCellThumbnails(std::move(slots));
  }
  configureCell(*cell, ip);
  return cell;
}

// ---------------------------------------------------------------------------------------------
// Table, bars and buttons

void AlbumViewController::updateTable() {
  // May be called from any thread: off the main thread it queues itself there and returns at once,
  // so the table is not yet reloaded when the caller goes on. The weak pointer lets the album go
  // away in the meantime.
  if (!RunLoop::isMainThread()) {
    std::weak_ptr<AlbumViewController> weak = weakAlbum();
    dispatch_async(dispatch_get_main_queue(), [weak] {
      if (auto self = weak.lock()) self->updateTable();
    });
    return;
  }
  if (!isViewLoaded() || !photoTableView) return;
  // Called for its effect: the data source methods read only the field, so the controller has to
  // exist before the reload or the table would show no sections.
  fetchedResultsController();
  photoTableView->reloadData();
}

void AlbumViewController::updateToolBar() {
  if (!isViewLoaded()) return;
  auto root = view();
  if (HomeHeaderBar && HomeHeaderBar->superview() != root.get()) {
    HomeHeaderBar->setFrame(CGRectMake(0, 0, 320, 48));
    root->addSubview(HomeHeaderBar);
  }
  // The footer is 52 high and ends at the bottom of the screen: 516 + 52 = 568 on the tall one,
  // 428 + 52 = 480 on the other.
  const double footerY = albumTallScreen() ? 516 : 428;
  auto shown = bManageSelected_ ? exportFooterBar : manageFooterBar;
  auto hidden = bManageSelected_ ? manageFooterBar : exportFooterBar;
  if (shown) {
    shown->setFrame(CGRectMake(0, footerY, 320, 52));
    if (shown->superview() != root.get()) root->addSubview(shown);
  }
  // Only one footer is in the view at a time; the other stays held by its outlet until the mode
  // changes.
  if (hidden) hidden->removeFromSuperview();
}

void AlbumViewController::updateButtons() {
  if (!RunLoop::isMainThread()) {
    std::weak_ptr<AlbumViewController> weak = weakAlbum();
    dispatch_async(dispatch_get_main_queue(), [weak] {
      if (auto self = weak.lock()) self->updateButtons();
    });
    return;
  }
  if (!isViewLoaded()) return;
  auto enable = [](const std::shared_ptr<UIButton>& b, bool on) {
    if (b) b->setEnabled(on);
  };
  // While an exclusive task runs, the buttons that could start another one or change its selection
  // are switched off, and the rest of the state is left for the call made when the task ends.
  if (exclusiveTask_.load()) {
    for (auto* b : {&btnExport, &btnDelete, &btnShare, &btnImport, &btnSelectAll}) enable(*b, false);
    return;
  }
  enable(btnImport, true);
  const bool any = !selectedPhotos_.empty();
  enable(btnDelete, any);
  enable(btnShare, any);
  enable(btnExport, any);
  const bool empty = !fetchedResultsController_ || fetchedResultsController_->fetchedObjects().empty();
  // When the last photo is gone there is nothing left to manage, so this goes the same way as a
  // tap on the manage button.
  if (empty && bManageSelected_) manageTapped();
  enable(btnSelectAll, !empty);
  enable(btnMangage, !empty);
  const size_t listed = fetchedResultsController_ ? fetchedResultsController_->fetchedObjects().size() : 0;
  // The test for any selection matters in an empty album, where 0 selected >= 0 listed would
  // otherwise count as everything chosen and show the deselect picture.
  const bool allChosen = any && selectedPhotos_.size() >= listed;
  if (btnSelectAll) {
    btnSelectAll->setImage(UIImage::imageNamed(allChosen ? "btn_delselect_default.png" : "btn_allselect_default.png"),
                           UIControlStateNormal);
    btnSelectAll->setImage(UIImage::imageNamed(allChosen ? "btn_delselect_pressed.png" : "btn_allselect_pressed.png"),
                           UIControlStateHighlighted);
  }
  if (btnCamera) {
    btnCamera->setImage(UIImage::imageNamed("btn_camera_default.png"), UIControlStateNormal);
    btnCamera->setImage(UIImage::imageNamed("btn_camera_pressed.png"), UIControlStateHighlighted);
  }
}

void AlbumViewController::setExclusiveTaskState(bool running) {
  // The flag is stored first because updateButtons reads it. The preview, if there is one, gets
  // the same state, told after the lock is released.
  exclusiveTask_.store(running);
  std::shared_ptr<AlbumPreViewViewController> preview;
  {
    std::lock_guard<std::mutex> lock(previewMutex_);
    preview = albumPreViewController_;
  }
  if (preview) preview->setIsExclusiveTaskRuning(running);
  updateButtons();
}

// ---------------------------------------------------------------------------------------------
// Progress strip

std::shared_ptr<ImageProgressBar> AlbumViewController::exportProgressIndicator() {
  if (!exportProgressIndicator_) exportProgressIndicator_ = std::make_shared<ImageProgressBar>(CGRectMake(26, 47, 268, 17));
  return exportProgressIndicator_;
}

// Returns only after the block has run. On the main thread the block is called directly, since a
// synchronous dispatch to the main queue from there would wait for itself forever.
void AlbumViewController::runOnMainAndWait(const Block& block) {
  if (RunLoop::isMainThread()) block();
  else dispatch_sync(dispatch_get_main_queue(), block);
}

// Starts the strip for maxValue steps and puts the album into its exclusive state; each finished
// step is then reported through increaseProcessIndicator. It touches views without switching
// threads, so it has to be called on the main thread.
void AlbumViewController::initProgressIndicatorWithMaxValue(int maxValue) {
  auto root = view();
  if (maskView) root->addSubview(maskView);
  setExclusiveTaskState(true);
  gProgressMaximum.store(static_cast<double>(maxValue));
  auto bar = exportProgressIndicator();
  bar->setProgress(0);
  bar->setAlpha(0);
  if (progressIndicatorBackgroundImage) progressIndicatorBackgroundImage->setAlpha(0);
  if (exportProcessLabelIndicator) {
    exportProcessLabelIndicator->setAlpha(0);
    // The bar goes below the label so that the count stays readable on top of it.
    if (exportProcessLabelIndicator->superview() == root.get())
      root->insertSubviewBelowSubview(bar, exportProcessLabelIndicator.get());
    else
      root->addSubview(bar);
    // increaseProcessIndicator reads the count back out of this text, so the " / " separator has
    // to be the same in both places.
    exportProcessLabelIndicator->setText("0 / " + std::to_string(maxValue));
  } else {
    root->addSubview(bar);
  }
  std::weak_ptr<AlbumViewController> weak = weakAlbum();
  const double tableHeight = albumTallScreen() ? 452 : 364;
  UIView::animateWithDuration(0.3, [weak, tableHeight] {
    auto self = weak.lock();
    if (!self) return;
    self->exportProgressIndicator()->setAlpha(1);
    if (self->progressIndicatorBackgroundImage) self->progressIndicatorBackgroundImage->setAlpha(1);
    if (self->exportProcessLabelIndicator) self->exportProcessLabelIndicator->setAlpha(1);
    // The table moves down by 24 points and loses 24 in height, so its lower edge stays put: 67 +
    // 452 equals 43 + 476 on the tall screen. removeProgressIndicator restores the second pair.
    if (self->photoTableView) self->photoTableView->setFrame(CGRectMake(0, 67, 320, tableHeight));
  });
}

void AlbumViewController::increaseProcessIndicator() {
  if (!RunLoop::isMainThread()) {
    // Capturing plain this works because the caller waits until the block has run. The mutex is
    // taken only after the switch, so a waiting thread does not hold it against the main thread.
    runOnMainAndWait([this] { increaseProcessIndicator(); });
    return;
  }
  std::lock_guard<std::mutex> lock(progressMutex_);
  const double maximum = gProgressMaximum.load();
  if (exportProcessLabelIndicator) {
    std::string text = exportProcessLabelIndicator->text();
    // The label itself holds the count: "3 / 10" is cut into 3 and " / 10" and becomes "4 / 10". A
    // text without the separator counts as 0 done and gets the current maximum appended.
    size_t cut = text.find(" / ");
    int done = cut == std::string::npos ? 0 : std::atoi(text.substr(0, cut).c_str());
    std::string rest = cut == std::string::npos ? " / " + std::to_string(static_cast<int>(maximum)) : text.substr(cut);
    exportProcessLabelIndicator->setText(std::to_string(done + 1) + rest);
  }
  auto bar = exportProgressIndicator();
  if (maximum > 0) bar->setProgress(static_cast<float>(bar->progress() + 1.0 / maximum), false);
  // The bar adds up rounded fractions, so the end is recognised with 0.2 of a step to spare: of 10
  // steps, the ninth gives about 9, below 9.8, and the tenth about 10. With a maximum of 0 the bar
  // does not move, but 0 >= -0.2 ends the task on the first call.
  if (bar->progress() * maximum >= maximum - 0.2) {
    setExclusiveTaskState(false);
    std::weak_ptr<AlbumViewController> weak = weakAlbum();
    // The full bar stays visible for half a second before it fades; the weak pointer covers an
    // album released within that time.
    NSTimer::scheduledTimerWithTimeInterval(0.5, false, [weak](NSTimer&) {
      if (auto self = weak.lock()) self->removeProgressIndicator();
    });
    updateButtons();
    updateTable();
    if (isViewLoaded()) ProgressHUD::hideHUDForView(view(), true);
    // Lets the screen go to sleep again after the task.
    UIApplication::sharedApplication().setIdleTimerDisabled(false);
  }
}

void AlbumViewController::removeProgressIndicator() {
  if (!RunLoop::isMainThread()) {
    std::weak_ptr<AlbumViewController> weak = weakAlbum();
    dispatch_async(dispatch_get_main_queue(), [weak] {
      if (auto self = weak.lock()) self->removeProgressIndicator();
    });
    return;
  }
  auto bar = exportProgressIndicator();
  // A bar that is not in the view means there is no strip to take down, so a call without one, or
  // after its removal, does nothing.
  if (!isViewLoaded() || bar->superview() != view().get()) return;
  std::weak_ptr<AlbumViewController> weak = weakAlbum();
  const double tableHeight = albumTallScreen() ? 476 : 388;
  UIView::animateWithDuration(
      0.3,
      [weak, tableHeight] {
        auto self = weak.lock();
        if (!self) return;
        self->exportProgressIndicator()->setAlpha(0);
        if (self->progressIndicatorBackgroundImage) self->progressIndicatorBackgroundImage->setAlpha(0);
        if (self->exportProcessLabelIndicator) self->exportProcessLabelIndicator->setAlpha(0);
        if (self->photoTableView) self->photoTableView->setFrame(CGRectMake(0, 43, 320, tableHeight));
      },
      [weak](bool) {
        auto self = weak.lock();
        if (!self) return;
        self->exportProgressIndicator()->removeFromSuperview();
        if (self->maskView) self->maskView->removeFromSuperview();
        // The state is cleared here as well because the strip can also be removed before its count
        // is full, in which case increaseProcessIndicator has not done it.
        self->setExclusiveTaskState(false);
      });
}

// ---------------------------------------------------------------------------------------------
// Newest thumbnail

AlbumViewController::UIImagePtr AlbumViewController::latestImage() {
  {
    // The lock is not held during the fetch and the reading of the file below, so a slow read does
    // not block setLatestImage or other readers.
    std::lock_guard<std::mutex> lock(latestMutex_);
    if (latestImage_) return latestImage_;
  }
  // The result controller is the main thread's: elsewhere the newest record is read through a
  // context of the caller's own.
  std::shared_ptr<Photo_v1> newest;
  UIImagePtr thumb;
  if (RunLoop::isMainThread()) {
    prepareFectedResult();
    auto* frc = fetchedResultsController();
    if (frc && !frc->fetchedObjects().empty()) {
      newest = std::dynamic_pointer_cast<Photo_v1>(frc->fetchedObjects().front());
      thumb = newest ? ImagePathHelper::thumbImageOfPhto(newest.get()) : nullptr;
    }
  } else if (auto coordinator = managedObjectContextCoordinator()) {
    // A confinement context belongs to the thread that made it, so it is created, used and dropped
    // within this call.
    NSManagedObjectContext context(NSConfinementConcurrencyType);
    context.setPersistentStoreCoordinator(coordinator);
    auto request = CustomFetchedResultsController::fetchRequestFor(CustomFetchedResultsController::Kind::Album);
    request->setFetchLimit(1);
    NSError error;
    if (auto found = context.executeFetchRequest(*request, &error); found && !found->empty()) {
      newest = std::dynamic_pointer_cast<Photo_v1>(found->front());
      // The thumbnail is read while the context still exists, because the record depends on it for
      // loading its values.
      thumb = newest ? ImagePathHelper::thumbImageOfPhto(newest.get()) : nullptr;
    }
  }
  // A failure is not remembered, so the next call looks again.
  if (!thumb) return nullptr;
  std::lock_guard<std::mutex> lock(latestMutex_);
  // Another thread may have stored an image since the first check. That one is kept, and both
  // callers get the same picture.
  if (!latestImage_) latestImage_ = thumb;
  return latestImage_;
}

// Setting null empties the cache, and the next latestImage call reads the newest photo again.
void AlbumViewController::setLatestImage(UIImagePtr image) {
  std::lock_guard<std::mutex> lock(latestMutex_);
  latestImage_ = std::move(image);
}

// ---------------------------------------------------------------------------------------------
// The multi-photo picker

void AlbumViewController::presentMultiPhotoPicker() {
  if (!CLLocationManager::locationServicesEnabled() ||
      CLLocationManager::authorizationStatus() == kCLAuthorizationStatusDenied)
    return;  // the system picker with the selection tray serves then (importTapped)
  auto list = std::make_shared<MPKAlbumPickerController>();
  auto picker = std::make_shared<MPKImagePickerController>(list);
  list->setParent(picker.get());
  picker->setDelegate(this);
  // The album holds the list and the picker until the picker reports a finish or a cancel.
  mpkAlbumController_ = list;
  mpkImagePickerController_ = picker;
  presentViewController(picker, true, nullptr);
}

// The chosen addresses are copied into import items before the picker is dismissed and released.
// Absent or empty addresses start no import, but the picker is closed all the same.
void AlbumViewController::mpkImagePickerControllerDidFinishPickingMediaWithInfo(
    MPKImagePickerController*, const std::optional<std::vector<std::string>>& urls) {
  if (urls && !urls->empty()) {
    photoImages_.clear();  // an import starts: the table is read afresh when it ends
    std::vector<ImportItem> items(urls->begin(), urls->end());
    startImportThread(items);
  }
  dismissViewControllerAnimated(true, nullptr);
  mpkAlbumController_.reset();
  mpkImagePickerController_.reset();
}

// Closes and releases the picker as a finished choice does, without starting an import.
void AlbumViewController::mpkImagePickerControllerDidCancel(MPKImagePickerController*) {
  dismissViewControllerAnimated(true, nullptr);
  mpkAlbumController_.reset();
  mpkImagePickerController_.reset();
}
