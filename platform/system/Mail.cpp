// The composer screen, and the message it writes to the outbox.
#include "platform/system/Mail.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/TextBoundaries.h"
#include "platform/graphics/UIColor.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"

#include "platform/graphics/UIImage.h"
#include "platform/ui/scroll_view.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace platform {

namespace {

// A recipient list as the caller gave it, as a field shows it: each entry read as a typed field,
// the recipients found (each mailbox once), then what is no address (named to the person on Send).
std::string fieldTextOfRecipients(const std::vector<std::string>& given) {
  std::vector<std::string> shown, refused;
  std::unordered_set<std::string> mailboxes;
  for (const auto& entry : given) {
    MailRecipientField read = readMailRecipientField(entry);
    for (const auto& a : read.recipients)
      if (mailboxes.insert(mailboxKey(a.address)).second) shown.push_back(mailAddressShown(a));
    refused.insert(refused.end(), read.refused.begin(), read.refused.end());
  }
  shown.insert(shown.end(), refused.begin(), refused.end());
  return componentsJoinedByString(shown, ", ");
}

std::vector<std::string> recipientsShown(const std::vector<MailAddress>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(mailAddressShown(a));
  return out;
}

// A piece of a field as a notice names it: valid UTF-8, and not so long that the notice is all it.
// A long one is cut between characters (never half a flag or a family).
std::string pieceNamed(const std::string& piece) {
  constexpr long kLongest = 40;
  std::string out = validUTF8(piece);
  if (g_utf8_strlen(out.c_str(), -1) > kLongest) {
    const auto bytes = static_cast<size_t>(g_utf8_offset_to_pointer(out.c_str(), kLongest - 1) - out.c_str());
    out = out.substr(0, utf8OffsetOfUTF16(out, caretStopAtOrBefore(out, utf16OffsetOfUTF8(out, bytes)))) + "…";
  }
  return stringWithFormat(NSLocalizedString("MailRefusedPiece"), out);
}

// The notice's text for pieces that are no address: each named, up to a number that a notice can
// show (a field pasted full of text names the first of them, and how many more there are).
std::string refusedPiecesText(const std::vector<std::string>& refused) {
  constexpr size_t kNamed = 8;
  std::vector<std::string> named;
  for (size_t i = 0; i < refused.size() && i < kNamed; ++i) named.push_back(pieceNamed(refused[i]));
  std::string list = componentsJoinedByString(named, ", ");
  if (refused.size() > kNamed)
    list = stringWithFormat(NSLocalizedString("MailRefusedPiecesMore"), list, static_cast<int>(refused.size() - kNamed));
  return stringWithFormat(NSLocalizedString("MailRecipientsRefused"), list);
}

// The composer's own view: when it comes on screen the composer takes the typing, so that keys
// never reach a text box left behind it.
class MailComposeView : public UIView {
 public:
  using UIView::UIView;
  const char* className() const override { return "MFMailComposeView"; }
  void didMoveToWindow() override {
    if (!window()) return;
    if (auto* composer = dynamic_cast<MFMailComposeViewController*>(viewControllerForView())) composer->takeTyping();
  }
};

// A file that is not a picture: a page with a folded corner.
class DocumentIconView : public UIView {
 public:
  using UIView::UIView;
  const char* className() const override { return "MailDocumentIcon"; }
  void draw(cairo_t* cr, const CGRect& b) const override {
    const double w = b.size.width * 0.7, h = b.size.height * 0.9, fold = w * 0.3;
    const double x = b.origin.x + (b.size.width - w) / 2, y = b.origin.y + (b.size.height - h) / 2;
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + w - fold, y);
    cairo_line_to(cr, x + w, y + fold);
    cairo_line_to(cr, x + w, y + h);
    cairo_line_to(cr, x, y + h);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.95, 0.95, 0.97);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.55, 0.57, 0.62);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_move_to(cr, x + w - fold, y);
    cairo_line_to(cr, x + w - fold, y + fold);
    cairo_line_to(cr, x + w, y + fold);
    cairo_stroke(cr);
  }
};

constexpr double kRowHeight = 32;
constexpr double kStripHeight = 84;
const UIFont& composerFont() {
  static const UIFont font = UIFont::systemFontOfSize(15);
  return font;
}

}  // namespace

MFMailComposeViewController::MFMailComposeViewController() = default;

MFMailComposeViewController::~MFMailComposeViewController() {
  // Its views may outlive it in a superview for a moment: they must not call it back.
  for (const auto& f : {toField_.lock(), ccField_.lock(), bccField_.lock(), subjectField_.lock()})
    if (f) {
      f->setDelegate(nullptr);
      f->removeTarget(this);
    }
  for (const auto& b : {cancelButton_.lock(), sendButton_.lock()})
    if (b) b->removeTarget(this);
  if (auto body = bodyView_.lock()) body->setDelegate(nullptr);
}

std::string MFMailComposeViewController::outboxDirectory() {
  const char* env = std::getenv("VORANDEL_OUTBOX");
  return env && *env ? std::string(env) : stringByAppendingPathComponent(libraryDirectory(), "Outbox");
}

bool MFMailComposeViewController::canSendMail() {
  std::string dir = outboxDirectory();
  if (!NSFileManager::defaultManager().createDirectoryAtPath(dir, true)) return false;
  return ::access(dir.c_str(), W_OK) == 0;
}

void MFMailComposeViewController::setSubject(const std::string& s) {
  subject_ = s;
  if (auto f = subjectField_.lock()) f->setText(mailHeaderText(s));
}

void MFMailComposeViewController::setToRecipients(const std::vector<std::string>& r) {
  toText_ = fieldTextOfRecipients(r);
  if (auto f = toField_.lock()) f->setText(toText_);
}

void MFMailComposeViewController::setCcRecipients(const std::vector<std::string>& r) {
  ccText_ = fieldTextOfRecipients(r);
  if (auto f = ccField_.lock()) f->setText(ccText_);
}

void MFMailComposeViewController::setBccRecipients(const std::vector<std::string>& r) {
  bccText_ = fieldTextOfRecipients(r);
  if (auto f = bccField_.lock()) f->setText(bccText_);
}

std::vector<std::string> MFMailComposeViewController::toRecipients() const { return recipientsShown(mailAddressesInField(toText_)); }

std::vector<std::string> MFMailComposeViewController::ccRecipients() const { return recipientsShown(mailAddressesInField(ccText_)); }

void MFMailComposeViewController::setMessageBody(const std::string& body, bool isHTML) {
  body_ = MailBodyText(body, isHTML);
  showBody();
}

void MFMailComposeViewController::addAttachmentData(const Data& data, const std::string& mimeType, const std::string& fileName) {
  attachments_.push_back(MailAttachment{data, mimeType, fileName});
}

std::vector<std::shared_ptr<UIView>> MFMailComposeViewController::attachmentViews() const {
  auto strip = attachmentStrip_.lock();
  if (!strip) return {};
  auto scroller = strip->subviews().empty() ? nullptr : std::dynamic_pointer_cast<UIScrollView>(strip->subviews().back());
  if (!scroller) return {};
  std::vector<std::shared_ptr<UIView>> tiles;
  for (const auto& v : scroller->subviews())
    if (v->tag() > 0) tiles.push_back(v);
  return tiles;
}

MFMailComposeViewController::Recipients MFMailComposeViewController::recipients(std::vector<std::string>* refused) const {
  // A mailbox named in two fields receives the message once, where it stands first: in To rather
  // than Cc, and never as a Bcc recipient when it is seen in To or Cc.
  std::unordered_set<std::string> seen;
  auto read = [&](const std::string& text) {
    MailRecipientField field = readMailRecipientField(text);
    std::erase_if(field.recipients, [&](const MailAddress& a) { return !seen.insert(mailboxKey(a.address)).second; });
    if (refused)
      for (auto& piece : field.refused)
        if (std::find(refused->begin(), refused->end(), piece) == refused->end()) refused->push_back(std::move(piece));
    return field.recipients;
  };
  Recipients r;
  r.to = read(toText_);
  r.cc = read(ccText_);
  r.bcc = read(bccText_);
  return r;
}

MailMessage MFMailComposeViewController::message(const Recipients& recipients) const {
  MailMessage m;
  m.from = {"Vorandel", "user@localhost"};
  m.to = recipients.to;
  m.cc = recipients.cc;
  m.bcc = recipients.bcc;
  m.subject = subject_;
  m.body = body_.source();
  m.bodyIsHTML = body_.isHTML();
  m.attachments = attachments_;
  m.date = Date::date().timeIntervalSince1970();
  m.messageID = createUUIDString() + "@vorandel.local";
  return m;
}

std::string MFMailComposeViewController::messageText() const { return mailMessageText(message(recipients()), MailCopy::ToAndCc); }

void MFMailComposeViewController::refuse(const std::string& title, const std::string& text) {
  // Nothing is in the outbox and the composer stays, with all that was typed, so the person can
  // mend it or send again.
  if (notice_ && notice_->isVisible()) return;
  notice_ = std::make_shared<UIAlertView>(title, text, nullptr, NSLocalizedString("OK"));
  notice_->show();
}

void MFMailComposeViewController::send() {
  if (finished_) return;  // a composer answers once
  // Everyone typed is reached, or no one: a piece that is no address stops the send.
  std::vector<std::string> refused;
  const Recipients r = recipients(&refused);
  if (!refused.empty()) {
    refuse(NSLocalizedString("MailRecipientsRefusedTitle"), refusedPiecesText(refused));
    return;
  }
  if (r.to.empty() && r.cc.empty() && r.bcc.empty()) {
    refuse(NSLocalizedString("MailNoRecipientTitle"), NSLocalizedString("MailNoRecipient"));
    return;
  }
  // Sent means in the outbox. A message that could not be saved stays here with all that was
  // typed, and the person is told why, by the system's word: the screens that open the composer
  // close it on whatever result they are told, so a failure told to them would lose it all.
  // Send can be tried again, or the composer cancelled.
  if (const int error = writeToOutbox(message(r))) {
    const std::string reason = std::strerror(error);
    // A copy standing in the outbox is no unsent message: the person is told what stands.
    if (!standing_.empty())
      refuse(NSLocalizedString("MailPartlySavedTitle"), stringWithFormat(NSLocalizedString("MailPartlySaved"), reason));
    else
      refuse(NSLocalizedString("MailNotSavedTitle"), stringWithFormat(NSLocalizedString("MailNotSaved"), reason));
    return;
  }
  finish(MFMailComposeResultSent, nullptr);
}

namespace {
// Whether two messages say the same to the same people (their date and id aside).
bool sameMessage(const MailMessage& a, const MailMessage& b) {
  if (!(a.from == b.from && a.to == b.to && a.cc == b.cc && a.bcc == b.bcc && a.subject == b.subject &&
        a.body == b.body && a.bodyIsHTML == b.bodyIsHTML && a.attachments.size() == b.attachments.size()))
    return false;
  for (size_t i = 0; i < a.attachments.size(); ++i) {
    const MailAttachment &x = a.attachments[i], &y = b.attachments[i];
    if (x.data != y.data || x.mimeType != y.mimeType || x.fileName != y.fileName) return false;
  }
  return true;
}
}  // namespace

int MFMailComposeViewController::removeStandingCopies() {
  int error = 0;
  bool removed = false;
  std::vector<std::string> left;
  for (const std::string& path : standing_) {
    errno = 0;
    if (NSFileManager::defaultManager().removeItemAtPath(path) || !NSFileManager::defaultManager().fileExistsAtPath(path)) {
      removed = true;
      continue;
    }
    error = errno ? errno : EIO;
    left.push_back(path);
  }
  if (removed && !standing_.empty()) syncFolderOfPath(standing_.front());
  standing_ = std::move(left);
  return error;
}

int MFMailComposeViewController::writeToOutbox(MailMessage m) {
  const std::string outbox = outboxDirectory();
  if (!NSFileManager::defaultManager().createDirectoryAtPath(outbox, true)) return errno;
  NSDateFormatter stamp("yyyyMMddHHmmssSSS");
  std::string stem = stringByAppendingPathComponent(outbox, stamp.stringFromDate(Date::date()) + "-" + createUUIDString());
  if (!standing_.empty()) {
    if (sameMessage(m, standingMessage_)) {
      // The message a failed send left in part: it is finished under its own name, date and id.
      m.date = standingMessage_.date;
      m.messageID = standingMessage_.messageID;
      stem = standingStem_;
    } else if (const int error = removeStandingCopies()) {
      return error;  // an older text of it stands: the changed one is not written beside it
    }
  }
  // One message, a copy for each kind of recipient it has. The Bcc recipients' copy is written
  // first, so that no message for To and Cc stands in the outbox without it.
  std::vector<std::pair<std::string, MailCopy>> copies;
  if (!m.bcc.empty()) copies.emplace_back(stem + "-bcc.eml", MailCopy::Bcc);
  if (!m.to.empty() || !m.cc.empty()) copies.emplace_back(stem + ".eml", MailCopy::ToAndCc);
  for (size_t i = 0; i < copies.size(); ++i) {
    int error = 0;
    if (std::find(standing_.begin(), standing_.end(), copies[i].first) != standing_.end()) {
      // Whole already: only its folder's flush is owed.
      errno = 0;
      if (syncFolderOfPath(copies[i].first)) continue;
      error = errno ? errno : EIO;
    }
    const std::string text = mailMessageText(m, copies[i].second);
    if (!error) {
      AtomicFile file(copies[i].first);
      if (file.write(reinterpret_cast<const uint8_t*>(text.data()), text.size()) && file.commit()) continue;
      error = file.error();
    }  // a copy not renamed into place takes its temporary file with it here
    // A copy whose folder could not be flushed is in place nonetheless: it goes with the others,
    // so that a failed send leaves no part of the message behind to be sent later, nor twice once
    // the person sends again. What cannot be removed stands, and the next Send finishes it.
    standing_.clear();
    for (size_t j = 0; j <= i; ++j)
      if (NSFileManager::defaultManager().fileExistsAtPath(copies[j].first)) standing_.push_back(copies[j].first);
    removeStandingCopies();
    if (!standing_.empty()) {
      standingMessage_ = m;
      standingStem_ = stem;
    }
    return error;
  }
  standing_.clear();
  lastPath_ = copies.back().first;
  return 0;
}

void MFMailComposeViewController::cancel() {
  if (finished_) return;
  // A message cancelled leaves nothing in the outbox; what a failed send left there and cannot be
  // removed now either is told, after the composer has gone, so that the person knows it stands.
  const int error = standing_.empty() ? 0 : removeStandingCopies();
  std::shared_ptr<UIAlertView> left;
  if (!standing_.empty())
    left = std::make_shared<UIAlertView>(NSLocalizedString("MailPartlySavedTitle"),
                                         stringWithFormat(NSLocalizedString("MailLeftInOutbox"), std::string(std::strerror(error ? error : EIO))),
                                         nullptr, NSLocalizedString("OK"));
  finish(MFMailComposeResultCancelled, nullptr);  // the delegate may let go of the composer here
  if (left) left->show();
}

void MFMailComposeViewController::finish(MFMailComposeResult result, const NSError* error) {
  finished_ = true;
  // Typing ends with the composer; its notice goes with it.
  if (isViewLoaded()) view()->endEditing(true);
  if (notice_ && notice_->isVisible()) notice_->dismissWithClickedButtonIndex(0, false);
  notice_.reset();
  if (delegate_) delegate_->mailComposeControllerDidFinishWithResult(*this, result, error);
}

void MFMailComposeViewController::takeTyping() {
  auto to = toField_.lock();
  if (to && to->text().empty()) {
    to->becomeFirstResponder();
  } else if (auto body = bodyView_.lock()) {
    body->becomeFirstResponder();
  }
}

void MFMailComposeViewController::fieldChanged(UITextField* field) {
  if (field == subjectField_.lock().get()) subject_ = field->text();
  else if (field == toField_.lock().get()) toText_ = field->text();
  else if (field == ccField_.lock().get()) ccText_ = field->text();
  else if (field == bccField_.lock().get()) bccText_ = field->text();
}

bool MFMailComposeViewController::textFieldShouldReturn(UITextField* tf) {
  // Return goes on to the next field, and from the subject to the body.
  std::vector<std::shared_ptr<UIResponder>> order;
  for (const auto& f : {toField_.lock(), ccField_.lock(), bccField_.lock(), subjectField_.lock()})
    if (f) order.push_back(f);
  if (auto body = bodyView_.lock()) order.push_back(body);
  for (size_t i = 0; i + 1 < order.size(); ++i)
    if (order[i].get() == tf) {
      order[i + 1]->becomeFirstResponder();
      break;
    }
  return false;
}

bool MFMailComposeViewController::textViewShouldChangeTextInRangeReplacementText(UITextView* tv, NSRange range,
                                                                                  const std::string& replacement) {
  // The body's text stands for the message's body: the change is made there (for HTML, in the
  // markup) and the view shows the outcome.
  const std::string& shown = body_.shown().text;
  const size_t begin = utf8OffsetOfUTF16(shown, range.location);
  const size_t end = utf8OffsetOfUTF16(shown, range.location + range.length);
  const size_t caret = body_.replace(begin, end, replacement);
  showBody();
  // What was typed can join the character after it into one (a flag's first half before its
  // second, a Hangul consonant before a syllable): the caret goes past that character, as in every
  // field. Left to the view it stepped back before what was typed, and the next letters went in
  // ahead of it.
  const std::string& now = body_.shown().text;
  const NSRange at{caretStopAtOrAfter(now, utf16OffsetOfUTF8(now, caret)), 0};
  tv->setSelectedRange(at);
  tv->scrollRangeToVisible(at);
  return false;
}

void MFMailComposeViewController::showBody() {
  auto body = bodyView_.lock();
  if (!body) return;
  const MailDisplayText& shown = body_.shown();
  if (body->text() != shown.text) body->setText(shown.text);
  std::vector<NSRange> links;
  for (const auto& l : shown.links) {
    const size_t from = utf16OffsetOfUTF8(shown.text, l.begin);
    links.push_back({from, utf16OffsetOfUTF8(shown.text, l.end) - from});
  }
  body->setLinkRanges(std::move(links));
}

void MFMailComposeViewController::loadView() {
  const double W = 320, H = 460;
  auto root = std::make_shared<MailComposeView>(CGRectMake(0, 0, W, H));
  root->setBackgroundColor(UIColor::whiteColor());
  root->setClipsToBounds(true);
  auto bar = std::make_shared<UIView>(CGRectMake(0, 0, W, 44));
  bar->setBackgroundColor(UIColor::colorWithRed(0.85, 0.86, 0.88, 1));
  bar->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
  root->addSubview(bar);
  auto cancelButton = UIButton::buttonWithType(UIButtonType::RoundedRect);
  cancelButton->setFrame(CGRectMake(6, 7, 70, 30));
  cancelButton->setTitle("Cancel", UIControlStateNormal);
  cancelButton->addTarget(this, [this] { cancel(); }, UIControlEventTouchUpInside);
  bar->addSubview(cancelButton);
  cancelButton_ = cancelButton;
  auto title = std::make_shared<UILabel>(CGRectMake(80, 7, W - 160, 30));
  title->setText("New Message");
  title->setFont(UIFont::boldSystemFontOfSize(17));
  title->setTextAlignment(NSTextAlignmentCenter);
  title->setBackgroundColor(UIColor::clearColor());
  title->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
  bar->addSubview(title);
  auto sendButton = UIButton::buttonWithType(UIButtonType::RoundedRect);
  sendButton->setFrame(CGRectMake(W - 76, 7, 70, 30));
  sendButton->setTitle("Send", UIControlStateNormal);
  sendButton->addTarget(this, [this] { send(); }, UIControlEventTouchUpInside);
  sendButton->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin);
  bar->addSubview(sendButton);
  sendButton_ = sendButton;

  // One row a field, read from the top down as in a mail program.
  double y = 44;
  auto row = [&](const std::string& name, const std::string& text, std::weak_ptr<UITextField>& slot) {
    auto label = std::make_shared<UILabel>(CGRectMake(10, y, 66, kRowHeight));
    label->setText(name);
    label->setFont(composerFont());
    label->setTextColor(UIColor::colorWithWhite(0.45, 1));
    label->setBackgroundColor(UIColor::clearColor());
    root->addSubview(label);
    auto field = std::make_shared<UITextField>(CGRectMake(76, y + 1, W - 84, kRowHeight - 2));
    field->setFont(composerFont());
    field->setText(text);
    field->setDelegate(this);
    field->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    UITextField* raw = field.get();
    field->addTarget(this, [this, raw] { fieldChanged(raw); }, UIControlEventEditingChanged);
    root->addSubview(field);
    slot = field;
    auto rule = std::make_shared<UIView>(CGRectMake(0, y + kRowHeight, W, 1));
    rule->setBackgroundColor(UIColor::colorWithRed(0.8, 0.8, 0.82, 1));
    rule->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    root->addSubview(rule);
    y += kRowHeight + 1;
  };
  row("To:", toText_, toField_);
  row("Cc:", ccText_, ccField_);
  if (!bccText_.empty()) row("Bcc:", bccText_, bccField_);
  row("Subject:", mailHeaderText(subject_), subjectField_);

  const double strip = attachments_.empty() ? 0 : kStripHeight;
  auto body = std::make_shared<UITextView>(CGRectMake(2, y + 2, W - 4, H - strip - y - 2));
  body->setFont(composerFont());
  body->setTextColor(UIColor::colorWithWhite(0.1, 1));
  body->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  body->setDelegate(this);
  root->addSubview(body);
  bodyView_ = body;
  showBody();

  if (!attachments_.empty()) {
    // The attachments under the body: a thumbnail of each picture (an icon for other files) and
    // its name.
    auto holder = std::make_shared<UIView>(CGRectMake(0, H - strip, W, strip));
    holder->setBackgroundColor(UIColor::colorWithRed(0.96, 0.96, 0.97, 1));
    holder->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
    auto rule = std::make_shared<UIView>(CGRectMake(0, 0, W, 1));
    rule->setBackgroundColor(UIColor::colorWithRed(0.8, 0.8, 0.82, 1));
    rule->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    holder->addSubview(rule);
    auto scroller = std::make_shared<UIScrollView>(CGRectMake(0, 1, W, strip - 1));
    scroller->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    const double tileW = 92;
    for (size_t i = 0; i < attachments_.size(); ++i) {
      const MailAttachment& a = attachments_[i];
      auto tile = std::make_shared<UIView>(CGRectMake(8 + i * tileW, 4, tileW - 4, strip - 9));
      tile->setTag(static_cast<int>(i) + 1);
      UIImagePtr picture = a.mimeType.rfind("image/", 0) == 0 ? UIImage::imageWithData(a.data) : nullptr;
      const CGRect thumb = CGRectMake((tileW - 4 - 52) / 2, 2, 52, 52);
      if (picture) {
        auto image = std::make_shared<UIImageView>(thumb);
        image->setImage(picture);
        image->setContentMode(UIViewContentMode::ScaleAspectFill);
        image->setClipsToBounds(true);
        tile->addSubview(image);
      } else {
        tile->addSubview(std::make_shared<DocumentIconView>(thumb));
      }
      auto name = std::make_shared<UILabel>(CGRectMake(0, 57, tileW - 4, 16));
      name->setText(mailHeaderText(a.fileName));
      name->setFont(UIFont::systemFontOfSize(11));
      name->setTextAlignment(NSTextAlignmentCenter);
      name->setLineBreakMode(NSLineBreakByTruncatingMiddle);
      name->setTextColor(UIColor::colorWithWhite(0.3, 1));
      name->setBackgroundColor(UIColor::clearColor());
      tile->addSubview(name);
      scroller->addSubview(tile);
    }
    scroller->setContentSize(CGSizeMake(std::max(W, 8 + attachments_.size() * tileW + 4), strip - 1));
    holder->addSubview(scroller);
    root->addSubview(holder);
    attachmentStrip_ = holder;
  }
  setView(root);
}

}  // namespace platform
