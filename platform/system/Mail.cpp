// The composer screen and the RFC 822 message it writes to the outbox.
#include "platform/system/Mail.h"

#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/UIColor.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace platform {

namespace {

// Header values must stay on their line: a CR or LF from outside would start a new header.
std::string headerSafe(const std::string& v) {
  std::string out;
  for (char c : v) out += (c == '\r' || c == '\n') ? ' ' : c;
  return out;
}

bool isASCII(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// RFC 2047 encoded word for text that is not plain ASCII.
std::string encodedWord(const std::string& s) {
  std::string safe = headerSafe(s);
  if (isASCII(safe)) return safe;
  return "=?UTF-8?B?" + base64Encode(reinterpret_cast<const uint8_t*>(safe.data()), safe.size()) + "?=";
}

std::string joined(const std::vector<std::string>& list) {
  std::vector<std::string> safe;
  for (const auto& a : list) safe.push_back(headerSafe(a));
  return componentsJoinedByString(safe, ", ");
}

std::string wrapped76(const std::string& base64) {
  std::string out;
  for (size_t i = 0; i < base64.size(); i += 76) out += base64.substr(i, 76) + "\r\n";
  return out;
}

std::string quotedFileName(const std::string& name) {
  std::string out;
  for (char c : headerSafe(name)) out += (c == '"' || c == '\\') ? '_' : c;
  return out;
}

}  // namespace

MFMailComposeViewController::MFMailComposeViewController() = default;

std::string MFMailComposeViewController::outboxDirectory() {
  const char* env = std::getenv("VORANDEL_OUTBOX");
  return env && *env ? std::string(env) : stringByAppendingPathComponent(libraryDirectory(), "Outbox");
}

bool MFMailComposeViewController::canSendMail() {
  std::string dir = outboxDirectory();
  if (!NSFileManager::defaultManager().createDirectoryAtPath(dir, true)) return false;
  return ::access(dir.c_str(), W_OK) == 0;
}

void MFMailComposeViewController::addAttachmentData(const Data& data, const std::string& mimeType, const std::string& fileName) {
  attachments_.push_back(Attachment{data, mimeType, fileName});
}

std::string MFMailComposeViewController::messageText() const {
  std::string boundary = "vorandel-" + createUUIDString();
  std::string m;
  NSDateFormatter date("EEE, dd MMM yyyy HH:mm:ss");
  date.setUTC(true);
  m += "Date: " + date.stringFromDate(Date::date()) + " +0000\r\n";
  m += "From: Vorandel <user@localhost>\r\n";
  if (!to_.empty()) m += "To: " + joined(to_) + "\r\n";
  if (!cc_.empty()) m += "Cc: " + joined(cc_) + "\r\n";
  if (!bcc_.empty()) m += "Bcc: " + joined(bcc_) + "\r\n";
  m += "Subject: " + encodedWord(subject_) + "\r\n";
  m += "Message-ID: <" + createUUIDString() + "@vorandel.local>\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  m += "--" + boundary + "\r\n";
  m += std::string("Content-Type: ") + (html_ ? "text/html" : "text/plain") + "; charset=utf-8\r\n";
  m += "Content-Transfer-Encoding: base64\r\n\r\n";
  m += wrapped76(base64Encode(reinterpret_cast<const uint8_t*>(body_.data()), body_.size()));
  for (const auto& a : attachments_) {
    m += "--" + boundary + "\r\n";
    m += "Content-Type: " + headerSafe(a.mimeType) + "; name=\"" + quotedFileName(a.fileName) + "\"\r\n";
    m += "Content-Disposition: attachment; filename=\"" + quotedFileName(a.fileName) + "\"\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n";
    m += wrapped76(base64Encode(a.data.data(), a.data.size()));
  }
  m += "--" + boundary + "--\r\n";
  return m;
}

void MFMailComposeViewController::send() {
  std::string dir = outboxDirectory();
  std::string error;
  if (!NSFileManager::defaultManager().createDirectoryAtPath(dir, true, &error)) {
    NSError e(NSCocoaErrorDomain, 512, "The message could not be saved to the outbox.", error);
    finish(MFMailComposeResultFailed, &e);
    return;
  }
  NSDateFormatter stamp("yyyyMMddHHmmssSSS");
  std::string path = stringByAppendingPathComponent(dir, stamp.stringFromDate(Date::date()) + "-" + createUUIDString() + ".eml");
  if (!writeStringToFile(messageText(), path, true)) {
    NSError e(NSCocoaErrorDomain, 512, "The message could not be saved to the outbox.", path);
    finish(MFMailComposeResultFailed, &e);
    return;
  }
  lastPath_ = path;
  finish(MFMailComposeResultSent, nullptr);
}

void MFMailComposeViewController::cancel() { finish(MFMailComposeResultCancelled, nullptr); }

void MFMailComposeViewController::finish(MFMailComposeResult result, const NSError* error) {
  if (delegate_) delegate_->mailComposeControllerDidFinishWithResult(*this, result, error);
}

void MFMailComposeViewController::loadView() {
  auto root = std::make_shared<UIView>(CGRectMake(0, 0, 320, 460));
  root->setBackgroundColor(UIColor::whiteColor());
  auto bar = std::make_shared<UIView>(CGRectMake(0, 0, 320, 44));
  bar->setBackgroundColor(UIColor::colorWithRed(0.85, 0.86, 0.88, 1));
  root->addSubview(bar);
  auto cancelButton = UIButton::buttonWithType(UIButtonType::RoundedRect);
  cancelButton->setFrame(CGRectMake(6, 7, 70, 30));
  cancelButton->setTitle("Cancel", UIControlStateNormal);
  cancelButton->addTarget(this, [this] { cancel(); }, UIControlEventTouchUpInside);
  bar->addSubview(cancelButton);
  auto sendButton = UIButton::buttonWithType(UIButtonType::RoundedRect);
  sendButton->setFrame(CGRectMake(244, 7, 70, 30));
  sendButton->setTitle("Send", UIControlStateNormal);
  sendButton->addTarget(this, [this] { send(); }, UIControlEventTouchUpInside);
  bar->addSubview(sendButton);
  auto fields = std::make_shared<UILabel>(CGRectMake(10, 50, 300, 60));
  fields->setNumberOfLines(0);
  fields->setText("To: " + joined(to_) + "\nSubject: " + headerSafe(subject_));
  root->addSubview(fields);
  auto body = std::make_shared<UILabel>(CGRectMake(10, 116, 300, 330));
  body->setNumberOfLines(0);
  body->setText(body_ + (attachments_.empty() ? "" : "\n\n[" + std::to_string(attachments_.size()) + " attachment(s)]"));
  root->addSubview(body);
  setView(root);
}

}  // namespace platform
