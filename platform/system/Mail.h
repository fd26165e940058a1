#pragma once
// The mail composer screen. Its send writes the message (RFC 822 with MIME parts: the body as
// text or HTML and each attachment in Base64) into an outbox folder (VORANDEL_OUTBOX, default
// "Outbox" under the app's Library) and tells the delegate; cancel tells the delegate too.
//
// The screen shows the fields and, from the top of the body area, the body: plain text as it is;
// an HTML body as the text a mail reader would show, with its links in link colour, underlined.
//
// What this stand-in leaves out: editing the fields on screen (the screen shows them), drafts
// ("saved" is never the result), delivery (nothing leaves the outbox), following a link, and of
// HTML everything but paragraphs, line breaks, list items, links and character references.
#include "platform/data/NSError.h"
#include "platform/foundation/Value.h"
#include "platform/ui/view_controller.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

// The text a mail reader shows for an HTML body: tags dropped (scripts and styles with their
// content), white space collapsed, paragraphs, list items and line breaks on lines of their own,
// character references decoded; each link as its text (its address when it has none), with the
// byte range it takes in the text and its address.
struct MailDisplayText {
  struct Link {
    size_t begin = 0, end = 0;  // bytes of `text`
    std::string href;
  };
  std::string text;
  std::vector<Link> links;
};
MailDisplayText mailDisplayTextOfHTML(const std::string& html);

enum MFMailComposeResult {
  MFMailComposeResultCancelled = 0,
  MFMailComposeResultSaved = 1,
  MFMailComposeResultSent = 2,
  MFMailComposeResultFailed = 3,
};

class MFMailComposeViewController;
class MFMailComposeViewControllerDelegate {
 public:
  virtual ~MFMailComposeViewControllerDelegate() = default;
  virtual void mailComposeControllerDidFinishWithResult(MFMailComposeViewController&, MFMailComposeResult,
                                                        const NSError* error) = 0;
};

class MFMailComposeViewController : public UIViewController {
 public:
  MFMailComposeViewController();
  // Whether the outbox can be written.
  static bool canSendMail();
  static std::string outboxDirectory();

  void setMailComposeDelegate(MFMailComposeViewControllerDelegate* d) { delegate_ = d; }
  MFMailComposeViewControllerDelegate* mailComposeDelegate() const { return delegate_; }
  void setSubject(const std::string& s) { subject_ = s; }
  const std::string& subject() const { return subject_; }
  void setToRecipients(const std::vector<std::string>& r) { to_ = r; }
  void setCcRecipients(const std::vector<std::string>& r) { cc_ = r; }
  void setBccRecipients(const std::vector<std::string>& r) { bcc_ = r; }
  const std::vector<std::string>& toRecipients() const { return to_; }
  void setMessageBody(const std::string& body, bool isHTML) {
    body_ = body;
    html_ = isHTML;
  }
  void addAttachmentData(const Data& data, const std::string& mimeType, const std::string& fileName);

  // The screen's buttons (tests press them directly).
  void send();
  void cancel();
  // The message text as it is written on send.
  std::string messageText() const;
  // Where the last send wrote the message ("" before a send).
  const std::string& lastMessagePath() const { return lastPath_; }
  // The body as the screen shows it (set when the view loads).
  MailDisplayText displayedBody() const;
  // The view that shows it, below the fields (null before the view loads).
  std::shared_ptr<UIView> bodyView() const { return bodyView_.lock(); }

  void loadView() override;

 private:
  struct Attachment {
    Data data;
    std::string mimeType, fileName;
  };
  void finish(MFMailComposeResult result, const NSError* error);
  MFMailComposeViewControllerDelegate* delegate_ = nullptr;
  std::string subject_, body_;
  bool html_ = false;
  std::vector<std::string> to_, cc_, bcc_;
  std::vector<Attachment> attachments_;
  std::string lastPath_;
  std::weak_ptr<UIView> bodyView_;
};

}  // namespace platform
