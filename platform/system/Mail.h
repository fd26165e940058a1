#pragma once
// The mail composer screen, in which the person writes the message: the recipients (To and Cc,
// each a list as a mail program takes it, see MailMessage.h), the subject and the body can be
// filled in and edited where the caret is (a tap places it; the prefilled texts are as the caller
// set them), and the attachments are shown by name with a thumbnail (an icon for what is not a
// picture). Send writes the message as shown (RFC 5322 with MIME parts, see MailMessage.h: the
// body as text or HTML, see MailBody.h for how typing enters an HTML body, and each attachment in
// Base64) into an outbox folder (VORANDEL_OUTBOX, default "Outbox" under the app's Library) and
// tells the delegate. Send sends to everyone the fields name or to no one: when a piece of a field
// is no address the message can be sent to (see MailMessage.h: a typo, a name alone, a stray
// bracket, an accented local part), a notice names each such piece as typed and the composer stays
// open with all that was typed; without any recipient it says so and stays open too. Each mailbox receives the
// message once, where it first stands (To, then Cc, then Bcc), as a mail program sends it. Cancel
// writes nothing and tells the delegate.
//
// The message file is the copy the To and Cc recipients receive, so it names no Bcc recipient.
// When there are Bcc recipients, their copy is written beside it under the same name ending in
// "-bcc.eml": the same message with its Bcc field (the standard's separate copy for them); with
// Bcc recipients alone, only their copy. Sent means every copy is written and flushed to the disk.
// When the outbox cannot be made or any step of any copy fails (a full disk, a failing one), the
// copies already in the outbox are removed again, so that it holds whole messages only, and the
// send is refused like any other: a notice says that the message could not be saved and the
// system's reason ("No space left on device"), the composer stays open with all that was typed
// and attached, and the delegate is told nothing (the screens that open the composer close it on
// any result). The person can send again, which writes the message once, or cancel.
// When a copy that was already in place (only its folder could not be flushed, or the Bcc copy
// before a failing one) cannot be removed again either (a disk turned read-only), it stands in the
// outbox: the notice then says that the message is saved only in part and is not called unsent,
// and Send finishes that message, writing only the copies missing and flushing the folder of those
// standing, never a second message. A message changed since is sent only once the standing copies
// could be removed; Cancel removes them too, and says so when it cannot.
//
// Typed text reaches the field or body that is the first responder, as in any text view: the
// window host's keyboard, the headless host's `type`. When the composer comes on screen it takes
// the typing: the To field when it is empty, the body otherwise.
//
// What this stand-in leaves out: drafts ("saved" is never the result, nor is "failed": see above),
// delivery (nothing leaves the outbox), address books, checking that a domain exists, following a
// link, adding or removing attachments, and of HTML everything but paragraphs, line breaks, list
// items, links and character references.
#include "platform/data/NSError.h"
#include "platform/foundation/Value.h"
#include "platform/system/MailBody.h"
#include "platform/system/MailMessage.h"
#include "platform/ui/alert.h"
#include "platform/ui/text.h"
#include "platform/ui/view_controller.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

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

class MFMailComposeViewController : public UIViewController,
                                    public UITextFieldDelegate,
                                    public UITextViewDelegate {
 public:
  MFMailComposeViewController();
  ~MFMailComposeViewController() override;
  // Whether the outbox can be written.
  static bool canSendMail();
  static std::string outboxDirectory();

  void setMailComposeDelegate(MFMailComposeViewControllerDelegate* d) { delegate_ = d; }
  MFMailComposeViewControllerDelegate* mailComposeDelegate() const { return delegate_; }
  // The message's parts as the screen shows them now (set by the caller, then as the person
  // edited them). Each recipient given is read as a typed field ("address", "Name <address>");
  // the field shows the recipients found (see mailAddressShown) and after them what is no
  // address, for the person to mend. The recipients come back in the form shown, one for each
  // mailbox found in the field.
  void setSubject(const std::string& s);
  const std::string& subject() const { return subject_; }
  void setToRecipients(const std::vector<std::string>& r);
  void setCcRecipients(const std::vector<std::string>& r);
  void setBccRecipients(const std::vector<std::string>& r);
  std::vector<std::string> toRecipients() const;
  std::vector<std::string> ccRecipients() const;
  void setMessageBody(const std::string& body, bool isHTML);
  // The body as it is written: the text, or the HTML.
  const std::string& messageBody() const { return body_.source(); }
  void addAttachmentData(const Data& data, const std::string& mimeType, const std::string& fileName);

  // The screen's buttons.
  void send();
  void cancel();
  // The message text as it is written on send (the copy for To and Cc).
  std::string messageText() const;
  // Where the last send wrote the message for To and Cc, or with Bcc recipients alone the copy for
  // them ("" before a send).
  const std::string& lastMessagePath() const { return lastPath_; }
  // The body as the screen shows it.
  MailDisplayText displayedBody() const { return body_.shown(); }

  // The screen's parts (null before the view loads).
  std::shared_ptr<UIButton> cancelButton() const { return cancelButton_.lock(); }
  std::shared_ptr<UIButton> sendButton() const { return sendButton_.lock(); }
  std::shared_ptr<UITextField> toField() const { return toField_.lock(); }
  std::shared_ptr<UITextField> ccField() const { return ccField_.lock(); }
  std::shared_ptr<UITextField> subjectField() const { return subjectField_.lock(); }
  std::shared_ptr<UITextView> bodyView() const { return bodyView_.lock(); }
  // The attachment tiles, in order (a thumbnail or icon, and the name under it).
  std::vector<std::shared_ptr<UIView>> attachmentViews() const;
  // The notice of a send refused (a piece that is no address, no recipient at all, or a message
  // the outbox could not take), while it is up.
  std::shared_ptr<UIAlertView> notice() const { return notice_; }

  void loadView() override;
  // The composer is modal: touches that reach it go no further.
  void touchesBegan(const UITouchSet& touches, UIEvent* event) override {}
  void touchesMoved(const UITouchSet& touches, UIEvent* event) override {}
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override {}
  void touchesCancelled(const UITouchSet& touches, UIEvent* event) override {}

  // The fields and the body tell the composer of every change.
  bool textFieldShouldReturn(UITextField* tf) override;
  bool textViewShouldChangeTextInRangeReplacementText(UITextView* tv, NSRange range,
                                                      const std::string& replacement) override;
  // Takes the typing (the composer calls it when it comes on screen).
  void takeTyping();

 private:
  // The recipients the message goes to: each field's, less the mailboxes a field before it names.
  // The pieces of the fields that are no address go to `refused` (each once) when it is given.
  struct Recipients {
    std::vector<MailAddress> to, cc, bcc;
  };
  Recipients recipients(std::vector<std::string>* refused = nullptr) const;
  MailMessage message(const Recipients& recipients) const;
  // Puts up a notice of why Send did not send, unless one is up already.
  void refuse(const std::string& title, const std::string& text);
  // Makes the outbox and writes every copy, or none: 0, or the errno of the step that failed.
  // Copies that could not be removed after a failure are kept in `standing_`.
  int writeToOutbox(MailMessage m);
  // Removes the copies a failed send left standing; 0, or the errno of a removal that failed (the
  // copies not removed stay listed).
  int removeStandingCopies();
  void finish(MFMailComposeResult result, const NSError* error);
  void fieldChanged(UITextField* field);
  void showBody();
  MFMailComposeViewControllerDelegate* delegate_ = nullptr;
  std::string subject_;
  MailBodyText body_;
  // The recipient fields' text: what the person typed, or what a caller's recipients show as.
  std::string toText_, ccText_, bccText_;
  std::vector<MailAttachment> attachments_;
  std::string lastPath_;
  std::weak_ptr<UIButton> cancelButton_, sendButton_;
  std::weak_ptr<UITextField> toField_, ccField_, bccField_, subjectField_;
  std::weak_ptr<UITextView> bodyView_;
  std::weak_ptr<UIView> attachmentStrip_;
  std::shared_ptr<UIAlertView> notice_;
  // Copies of a failed send that stand in the outbox, whole, and could not be removed; the message
  // they are of and the name they share.
  std::vector<std::string> standing_;
  bool finished_ = false;  // sent or cancelled: its buttons do nothing more
  MailMessage standingMessage_;
  std::string standingStem_;
};

}  // namespace platform
