// The share screen's sending: the network watch, the photo's pre-upload while the user writes,
// the send to the chosen networks with its deadline and result, and pausing it in the background.
#include "app/share/ShareViewController.h"

#include <cstdio>

#include "app/foundation/Additional/UIImage+SizeAdditional.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/NetInfo.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/system/Device.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

// Seconds from the tap on share to the forced result. They cover the rest of the pre-upload and
// the batch post together, not each one separately.
constexpr double kResultDeadline = 120;

}  // namespace

// --- Network watch ------------------------------------------------------------------------------

void ShareViewController::checkNetWork() {
  // Without a server start() answers false, and the network details are not logged.
  if (network_.start()) printNetTypeAndIpAddress();
}

void ShareViewController::printNetTypeAndIpAddress() {
  const NetInfo& info = NetInfo::getNetInfo();
  const auto carrier = CTTelephonyNetworkInfo().subscriberCellularProvider();
  addLog("\nnet type:" + std::to_string(info.getNetType()) + "\nip address:" + info.getIPAddress().value_or("") +
         "\ncarrier:" + (carrier && carrier->carrierName ? *carrier->carrierName : std::string()) + "\n");
}

// Only the call whose count equals the number of chosen networks shows the result; it is passed to
// the main queue because it touches views.
void ShareViewController::noticeShowShareResult(int count) {
  if (count != sharePlatTotalCount_) return;
  std::weak_ptr<ShareViewController> weak = weakSelf();
  dispatch_async(dispatch_get_main_queue(), [weak] {
    if (auto self = weak.lock()) self->feedBackMessage();
  });
}

bool ShareViewController::canPerformAction(const std::string& action, UIResponder* sender) const {
  for (const char* a : {"cut:", "copy:", "paste:", "select:", "selectAll:"})
    if (action == a) return false;
  return UIViewController::canPerformAction(action, sender);
}

// --- Pre-upload ---------------------------------------------------------------------------------

void ShareViewController::setIdle(bool keepAwake) { UIApplication::sharedApplication().setIdleTimerDisabled(keepAwake); }

// Lets one pre-upload run at a time. The flag stays set while it runs, between retries and after
// success; prepareFinished() clears it on failure, so a later tap on share can upload again.
void ShareViewController::startPrepareSendImage() {
  if (isPrepareSendImageMethodCalled_) return;
  isPrepareSendImageMethodCalled_ = true;
  prepareSendImage();
}

void ShareViewController::prepareSendImage() {
  // The timer that led here has fired, so its id is spent.
  retryTimer_ = 0;
  if (!network_.reachable()) {
    if (isBackButtonPressed_) return;
    if (tryReuploadCount_ == 0) return;
    // Each offline pass uses up one retry: a count of 3 allows three more passes, one second
    // apart, and the pass that finds 0 schedules nothing. The notice appears only on the first of
    // them.
    --tryReuploadCount_;
    if (!isHasNoticeOnceMore_) {
      isHasNoticeOnceMore_ = true;
      showNotice(ShareNetworkWatch::refusalNotice("无网络连接，请检查后重试"));
    }
    std::weak_ptr<ShareViewController> weak = weakSelf();
    retryTimer_ = RunLoop::main().schedule(1.0, [weak] {
      if (auto self = weak.lock()) self->prepareSendImage();
    });
    return;
  }
  auto service = QXShareService::getInstance();
  // This pointer shares ownership with the screen but points at its delegate base. The service
  // stores it weakly, so it does not keep the screen alive.
  service->setDelegate(std::shared_ptr<QXShareProgressDelegate>(shared_from_this(), this));
  setIdle(true);
  isPrepareSendImageFinished_ = false;
  // The worker gets copies only; it never holds the screen, so the screen is released on the
  // main thread whatever the worker is doing.
  UIImagePtr image = preShareImage_;
  const int quality = SettingsModel::getInstance().shareImageQuality();
  const int netType = NetInfo::getNetInfo().getNetType();
  const double budget = pixelBudget(netType, quality);
  char line[64];
  std::snprintf(line, sizeof line, "\nshareImage pixel:%.1f\n", budget);
  addLog(line);
  // The number travels with the upload and is compared when it ends, so a result that belongs to
  // an earlier generation is dropped.
  const unsigned generation = generation_;
  std::weak_ptr<ShareViewController> weak = weakSelf();
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), [service, image, budget, weak,
                                                                                    generation] {
    // Rotation and scaling run on the worker, ahead of the upload, so that a large photo does not
    // hold up typing. The picture is made upright first, and the pixel budget is applied to the
    // upright one.
    UIImagePtr upright = image;
    if (upright && upright->imageOrientation() != UIImageOrientationUp)
      upright = UIImageSizeAdditional::rotateImage2(upright);
    UIImagePtr scaled = scaleImageWithPixel(upright, budget);
    std::string localFailure;
    // A picture that could not be scaled sends nothing and is reported as no reply, with an empty
    // localFailure. The `true` selects the new base, so the Sina id does not decide which server
    // is used.
    ShareReply reply = scaled ? service->preparePhotoToServer(kShareSina, scaled, true, &localFailure) : std::nullopt;
    dispatch_async(dispatch_get_main_queue(), [weak, reply, generation, localFailure] {
      if (auto self = weak.lock()) self->prepareFinished(reply, generation, localFailure);
    });
  });
}

void ShareViewController::prepareFinished(const ShareReply& reply, unsigned generation, const std::string& localFailure) {
  if (generation != generation_) return;
  // The device must stay awake if a send is waiting for this upload; otherwise the idle timer
  // comes back.
  setIdle(isStartShareThread_);
  // A missing reply becomes an empty dictionary, whose "result" reads "", and so takes the failure
  // path below. shareReplyText() makes the string "1" and the integer 1 equal.
  const platform::Dictionary r = reply.value_or(platform::Dictionary{});
  if (shareReplyText(r, "result") == "1") {
    imageID_ = shareReplyText(r, "fileid");
    miniType_ = shareReplyText(r, "minitype");
    isPrepareSendImageFinished_ = true;
    isPrepareSendImageMethodCalled_ = true;
    // The user tapped share while the upload was running. The flag is cleared before the send
    // starts, so the hand-over cannot happen twice.
    if (isClickedShareBtn_) {
      isClickedShareBtn_ = false;
      prepareUploadImage();
    }
    return;
  }
  isPrepareSendImageMethodCalled_ = false;
  isPrepareSendImageFinished_ = false;
  if (isClickedShareBtn_) {
    isClickedShareBtn_ = false;
    // Nothing is shown in the background; isStartShareThread_ stays set, and appWillBecomeActive()
    // reports the interruption.
    if (!isGotoBackground_) noticeUploadSendImageFaild(localFailure);
  }
}

// --- Send ---------------------------------------------------------------------------------------

void ShareViewController::onShare(UIResponder*) {
  for (auto& s : isShareSuccessArray_) s.clear();
  for (auto& s : errorReasonArray_) s.clear();
  view()->endEditing(true);
  sharePlatTotalCount_ = 0;
  for (bool c : chosen_) sharePlatTotalCount_ += c ? 1 : 0;
  addLog("\n分享平台个数：" + std::to_string(sharePlatTotalCount_) + "\n");
  if (!network_.reachable()) {
    showNotice(ShareNetworkWatch::refusalNotice("设备未连接网络，请重试"));
    return;
  }
  if (sharePlatTotalCount_ == 0) {
    showNotice("至少选择一个要分享的平台");
    return;
  }
  // The over-limit test reads the counter label itself: "-5" refuses the send, "0" lets it
  // through.
  if (numberNoticeLable_ && !numberNoticeLable_->text().empty() && numberNoticeLable_->text()[0] == '-') {
    showNotice("描述字数超过限制");
    return;
  }
  isStartShareThread_ = true;
  setIdle(true);
  if (auto app = AppDelegate::getInstance()) app->showWaitingAlert("正在分享");
  // An earlier send's timer must not end this one.
  cancelDeadline();
  std::weak_ptr<ShareViewController> weak = weakSelf();
  deadlineTimer_ = RunLoop::main().schedule(kResultDeadline, [weak] {
    if (auto self = weak.lock()) {
      // The timer has fired, so its id is cleared before feedBackMessage() calls cancelDeadline().
      self->deadlineTimer_ = 0;
      self->feedBackMessage();
    }
  });
  if (isPrepareSendImageFinished_) {
    prepareUploadImage();
  } else {
    // The pre-upload (running, retrying or started now) goes on with the send when it ends; the
    // hand-over happens on the main thread, so the send starts exactly once.
    isClickedShareBtn_ = true;
    startPrepareSendImage();
  }
}

std::string ShareViewController::getPlatFriendsStringForDes(int sid) const {
  std::string out;
  // Names A and B give "@A @B "; the trailing space separates them from the text that follows.
  for (const auto& name : atFriends(sid)) out += "@" + name + " ";
  return out;
}

void ShareViewController::prepareUploadImage() {
  addLog("\n\nPrepareUploadImage is Success\n\n");
  for (auto& s : isShareSuccessArray_) s.clear();
  for (auto& s : errorReasonArray_) s.clear();
  const std::string text = shareTextView_ ? shareTextView_->text() : "";
  std::vector<std::string> platforms, des;
  // The index in both lists is the platform id, so unchosen networks keep their place: with only
  // QQ chosen, platforms is "", "1", "", "". Their description is filled in but not used, as ""
  // leaves the network out.
  for (int sid = 0; sid < 4; ++sid) {
    const size_t i = static_cast<size_t>(sid);
    platforms.emplace_back(chosen_[i] ? "1" : "");
    des.push_back(chosen_[i] ? getPlatFriendsStringForDes(sid) + text : text);
  }
  std::string longitude, latitude;
  if (isShowLocation_ && !gpsDateDictionary_.empty()) {
    // A coordinate missing from the photo's metadata is sent empty.
    if (const Value* lon = gpsDateDictionary_.get("Longitude"); lon && lon->isNumber()) longitude = lon->stringValue();
    if (const Value* lat = gpsDateDictionary_.get("Latitude"); lat && lat->isNumber()) latitude = lat->stringValue();
  }
  auto service = QXShareService::getInstance();
  // Copies taken on the main thread, so the worker never reads the screen's members.
  const std::string imageID = imageID_, miniType = miniType_;
  const unsigned generation = generation_;
  std::weak_ptr<ShareViewController> weak = weakSelf();
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0),
                 [service, platforms, des, imageID, miniType, longitude, latitude, weak, generation] {
                   // Blocks this worker until the reply is in or the request ends. The last three
                   // arguments mean public, not family, not friends.
                   ShareReply reply = service->uploadPhotoToServerOneToMany(
                       platforms, imageID, miniType, "Vorandel", "", des, "", "", longitude, latitude, 1, 0, 0);
                   dispatch_async(dispatch_get_main_queue(), [weak, reply, generation] {
                     if (auto self = weak.lock()) self->batchFinished(reply, generation);
                   });
                 });
}

// Sorts the reply into the per-network entries that feedBackMessage() reads: "true", "false" with
// a reason, or empty for no answer.
void ShareViewController::batchFinished(const ShareReply& reply, unsigned generation) {
  if (generation != generation_) return;
  // No reply: the deadline ends the send with time-out lines.
  if (!reply) return;
  const std::string result = shareReplyText(*reply, "result");
  if (result == "0" || result == "-1") {
    // The whole batch refused: each network of the post failed without a reason; the networks
    // the post does not carry keep their time-out line.
    for (size_t i = 0; i < 4; ++i) isShareSuccessArray_[i] = "false";
  } else if (result == "1") {
    const Value* response = reply->get("response");
    // A "response" that is missing or not an array leaves the entries empty, which later reads as
    // a time-out.
    if (const Array* items = response ? response->array() : nullptr) {
      for (const Value& item : *items) {
        const platform::Dictionary* d = item.dictionary();
        if (!d) continue;
        // An id the post did not carry, or a name that is no network of it, is not a result.
        const int sid = getPlatName(shareReplyText(*d, "platform"));
        if (sid < 0 || !chosen_[static_cast<size_t>(sid)]) continue;
        const std::string itemResult = shareReplyText(*d, "result");
        // With Sina "1" and QQ "0" plus a msg, Sina gets the success line and QQ its msg. Any
        // other result leaves the entry empty, hence a time-out line.
        if (itemResult == "1") {
          isShareSuccessArray_[static_cast<size_t>(sid)] = "true";
        } else if (itemResult == "0") {
          isShareSuccessArray_[static_cast<size_t>(sid)] = "false";
          errorReasonArray_[static_cast<size_t>(sid)] = shareReplyText(*d, "msg");
        }
      }
    }
  }
  feedBackMessage();
}

void ShareViewController::cancelDeadline() {
  // An id of 0 means no timer is pending, so calling this repeatedly does no harm.
  if (deadlineTimer_) RunLoop::main().cancel(deadlineTimer_);
  deadlineTimer_ = 0;
}

void ShareViewController::showAlert(const std::string& title, const std::string& message) {
  // This screen is the alert's delegate, so the tap that closes it arrives in
  // alertViewClickedButtonAtIndex().
  lastAlert_ = std::make_shared<UIAlertView>(title, message, this, "确定");
  lastAlert_->show();
}

// Ends a send from either the batch reply or the deadline: whatever has no entry by now is
// reported as timed out.
void ShareViewController::feedBackMessage() {
  cancelDeadline();
  setIdle(false);
  if (auto app = AppDelegate::getInstance()) app->closeWaitingAlert();
  const auto& names = shareNameArray();
  std::string text;
  for (size_t i = 0; i < 7; ++i) {
    // Only the networks of this send get a line.
    if (!chosen_[i]) {
      isShareSuccessArray_[i].clear();
      continue;
    }
    if (isShareSuccessArray_[i] == "true") {
      text += names[i] + "：分享成功\n";
      isShareSuccessArray_[i].clear();
    } else if (isShareSuccessArray_[i].empty()) {
      text += names[i] + "：分享超时\n";
    } else if (isShareSuccessArray_[i] == "false") {
      text += names[i] + "：" + errorReasonArray_[i] + "\n";
    }
  }
  // Drops the line break after the last network.
  if (!text.empty()) text.pop_back();
  // In the background the result is not shown and isStartShareThread_ stays set, so the return to
  // the app announces an interrupted send instead.
  if (!isGotoBackground_) {
    showAlert("分享结果", text);
    isStartShareThread_ = false;
  }
}

void ShareViewController::noticeUploadSendImageFaild(const std::string& localFailure) {
  cancelDeadline();
  setIdle(false);
  if (auto app = AppDelegate::getInstance()) app->closeWaitingAlert();
  if (!isGotoBackground_) {
    // A picture this device could not write is no failure of the network: it says so, with why.
    showAlert("失败提示", localFailure.empty() ? std::string("上传图片失败")
                                               : stringWithFormat(NSLocalizedString("ShareImageNotWritten"), localFailure));
    isStartShareThread_ = false;
  }
}

// After an interruption appWillBecomeActive() returns without clearing these two, so they are
// cleared when the user closes its alert.
void ShareViewController::alertViewClickedButtonAtIndex(UIAlertView*, int) {
  isGotoBackground_ = false;
  QXShareService::getInstance()->cancelUploadPhotoBeforeRequest(false);
}

void ShareViewController::appWillEnterBackground() {
  isGotoBackground_ = true;
  auto service = QXShareService::getInstance();
  // cancelAll() reaches only requests already running. The flag, set before it, stops an upload or
  // post that a worker is just about to send.
  if (isStartShareThread_) service->cancelUploadPhotoBeforeRequest(true);
  service->cancelAll();
}

void ShareViewController::appWillBecomeActive() {
  // A send was still open when the app left the foreground. isGotoBackground_ stays set until the
  // alert is closed, which keeps a late feedBackMessage() from showing a second alert.
  if (isStartShareThread_) {
    isStartShareThread_ = false;
    // The interrupted send is over: an upload that still ends later must not carry it on.
    isClickedShareBtn_ = false;
    cancelDeadline();
    setIdle(false);
    if (auto app = AppDelegate::getInstance()) app->closeWaitingAlert();
    showAlert("分享失败", "分享被中断，请重试");
    return;
  }
  // No send was interrupted, so notices are allowed again and a leftover cancel flag cannot
  // swallow the next upload.
  isGotoBackground_ = false;
  QXShareService::getInstance()->cancelUploadPhotoBeforeRequest(false);
}
