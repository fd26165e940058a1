// The composer screen and the RFC 822 message it writes to the outbox.
#include "platform/system/Mail.h"

#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/UIColor.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"

#include <pango/pangocairo.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>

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

// ---- HTML as a mail reader shows it ---------------------------------------------------------------

bool isHTMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

void appendUTF8(std::string& out, uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The character reference starting at s[i] == '&' appended to `out`; the bytes it took, 0 when
// it is none (the '&' is then plain text).
size_t decodeReference(std::string_view s, size_t i, std::string& out) {
  // A reference is short: its ';' is looked for only that far, or a body of '&'s would be read
  // again from each one to its end.
  const std::string_view ref = s.substr(i, 13);
  const size_t semi = ref.find(';');
  if (semi == std::string_view::npos) return 0;
  const std::string_view name = ref.substr(1, semi - 1);
  if (name.size() >= 2 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return 0;
    uint32_t cp = 0;
    for (char c : digits) {
      const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : hex && std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10
                                                                           : -1;
      if (v < 0) return 0;
      cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
    }
    appendUTF8(out, cp);
    return semi + 1;
  }
  static const std::pair<std::string_view, std::string_view> named[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  for (const auto& [n, v] : named)
    if (name == n) {
      out += v;
      return semi + 1;
    }
  return 0;
}

std::string decodeReferences(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&')
      if (size_t n = decodeReference(s, i, out)) {
        i += n - 1;
        continue;
      }
    out += s[i];
  }
  return out;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The value of attribute `wanted` in a tag's inside ("a href=...").
std::optional<std::string> attributeOf(std::string_view tag, std::string_view wanted) {
  size_t i = 0;
  while (i < tag.size() && !isHTMLSpace(tag[i]) && tag[i] != '/') ++i;  // the tag's name
  while (i < tag.size()) {
    while (i < tag.size() && (isHTMLSpace(tag[i]) || tag[i] == '/')) ++i;
    const size_t nameStart = i;
    while (i < tag.size() && !isHTMLSpace(tag[i]) && tag[i] != '=' && tag[i] != '/') ++i;
    const std::string name = lowered(tag.substr(nameStart, i - nameStart));
    while (i < tag.size() && isHTMLSpace(tag[i])) ++i;
    std::string_view value;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      while (i < tag.size() && isHTMLSpace(tag[i])) ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const char q = tag[i++];
        const size_t end = std::min(tag.find(q, i), tag.size());
        value = tag.substr(i, end - i);
        i = end + 1;
      } else {
        const size_t start = i;
        while (i < tag.size() && !isHTMLSpace(tag[i])) ++i;
        value = tag.substr(start, i - start);
      }
    }
    if (!name.empty() && name == wanted) return decodeReferences(value);
    if (name.empty()) ++i;
  }
  return std::nullopt;
}

class DisplayTextBuilder {
 public:
  void text(std::string_view raw) {
    for (size_t i = 0; i < raw.size(); ++i) {
      if (isHTMLSpace(raw[i])) {
        space_ = true;
        continue;
      }
      flushSpace();
      if (raw[i] == '&')
        if (size_t n = decodeReference(raw, i, out_.text)) {
          i += n - 1;
          continue;
        }
      out_.text += raw[i];
    }
  }
  void lineBreak() {
    space_ = false;
    out_.text += '\n';
  }
  // A block's edge: what follows starts a line of its own.
  void block() {
    space_ = false;
    if (!out_.text.empty() && out_.text.back() != '\n') out_.text += '\n';
  }
  void openLink(std::string href) {
    closeLink();
    flushSpace();
    link_ = MailDisplayText::Link{out_.text.size(), 0, std::move(href)};
  }
  void closeLink() {
    if (!link_) return;
    if (out_.text.size() == link_->begin) out_.text += link_->href;
    link_->end = out_.text.size();
    out_.links.push_back(std::move(*link_));
    link_.reset();
  }
  MailDisplayText finish() {
    closeLink();
    while (!out_.text.empty() && isHTMLSpace(out_.text.back())) out_.text.pop_back();
    for (auto& l : out_.links) {
      l.begin = std::min(l.begin, out_.text.size());
      l.end = std::min(l.end, out_.text.size());
    }
    std::erase_if(out_.links, [](const MailDisplayText::Link& l) { return l.begin >= l.end; });
    return std::move(out_);
  }

 private:
  void flushSpace() {
    if (space_ && !out_.text.empty() && out_.text.back() != '\n') out_.text += ' ';
    space_ = false;
  }
  MailDisplayText out_;
  std::optional<MailDisplayText::Link> link_;
  bool space_ = false;
};

// Where the tag opened at s[i] == '<' ends (its '>', quotes honoured); npos when it never does.
size_t tagEnd(std::string_view s, size_t i) {
  char quote = 0;
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (quote) {
      if (s[j] == quote) quote = 0;
    } else if (s[j] == '"' || s[j] == '\'') {
      quote = s[j];
    } else if (s[j] == '>') {
      return j;
    }
  }
  return std::string_view::npos;
}

// Where the closing tag of a script or style starts: "</" and the name in any case, followed by
// white space, '/', '>' or the end of the body (so "</scripts>" is script text, as in a browser);
// npos when there is none. Each "</" is looked at once.
size_t closingTagAt(std::string_view s, std::string_view lowerName, size_t from) {
  for (size_t at = s.find("</", from); at != std::string_view::npos; at = s.find("</", at + 2)) {
    const size_t after = at + 2 + lowerName.size();
    if (after > s.size()) break;
    size_t k = 0;
    while (k < lowerName.size() && std::tolower(static_cast<unsigned char>(s[at + 2 + k])) == lowerName[k]) ++k;
    if (k == lowerName.size() && (after == s.size() || isHTMLSpace(s[after]) || s[after] == '/' || s[after] == '>'))
      return at;
  }
  return std::string_view::npos;
}

// ---- the body on screen -------------------------------------------------------------------------

class MailBodyView : public UIView {
 public:
  MailBodyView(const CGRect& frame, MailDisplayText body) : UIView(frame), body_(std::move(body)) {
    setClipsToBounds(true);
  }
  const char* className() const override { return "MailBodyView"; }

  void draw(cairo_t* cr, const CGRect& b) const override {
    if (body_.text.empty() || b.size.width <= 0) return;
    PangoLayout* layout = pango_cairo_create_layout(cr);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);
    pango_layout_context_changed(layout);
    PangoFontDescription* font = pango_font_description_from_string(UIFont::systemFontOfSize(15).pangoDescription().c_str());
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_width(layout, static_cast<int>(b.size.width * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout, body_.text.data(), static_cast<int>(body_.text.size()));
    PangoAttrList* attrs = pango_attr_list_new();
    for (const auto& link : body_.links) {
      for (PangoAttribute* a : {pango_attr_foreground_new(0x0000, 0x5A5A, 0xD0D0), pango_attr_underline_new(PANGO_UNDERLINE_SINGLE)}) {
        a->start_index = static_cast<guint>(link.begin);
        a->end_index = static_cast<guint>(link.end);
        pango_attr_list_insert(attrs, a);
      }
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    cairo_save(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, b.origin.x, b.origin.y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
  }

 private:
  MailDisplayText body_;
};

}  // namespace

MailDisplayText mailDisplayTextOfHTML(const std::string& html) {
  const std::string_view s = html;
  DisplayTextBuilder out;
  // One pass: every step moves `i` forward past what it read and never back, so each byte is read
  // a few times at most whatever the markup. A comment, script or style left open swallows the
  // rest of the body, as a browser's parser does; a tag left open is shown as text.
  size_t i = 0;
  while (i < s.size()) {
    const size_t lt = s.find('<', i);
    out.text(s.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i));
    if (lt == std::string_view::npos) break;
    if (s.compare(lt, 4, "<!--") == 0) {
      const size_t end = s.find("-->", lt + 4);
      i = end == std::string_view::npos ? s.size() : end + 3;
      continue;
    }
    const size_t gt = tagEnd(s, lt);
    if (gt == std::string_view::npos) {
      out.text(s.substr(lt));  // a lone '<' is text
      break;
    }
    std::string_view inside = s.substr(lt + 1, gt - lt - 1);
    const bool closing = !inside.empty() && inside[0] == '/';
    if (closing) inside.remove_prefix(1);
    size_t n = 0;
    while (n < inside.size() && std::isalnum(static_cast<unsigned char>(inside[n]))) ++n;
    const std::string name = lowered(inside.substr(0, n));
    i = gt + 1;
    if (!closing && (name == "script" || name == "style")) {
      const size_t end = closingTagAt(s, name, i);
      const size_t endGt = end == std::string_view::npos ? end : tagEnd(s, end);
      i = endGt == std::string_view::npos ? s.size() : endGt + 1;
      continue;
    }
    if (name == "a") {
      if (closing) out.closeLink();
      else if (auto href = attributeOf(inside, "href")) out.openLink(*href);
    } else if (name == "br") {
      out.lineBreak();
    } else if (name == "li") {
      out.block();
      if (!closing) out.text("\xE2\x80\xA2 ");
    } else if (name == "p" || name == "div" || name == "ul" || name == "ol" || name == "tr" || name == "table" ||
               name == "blockquote" || name == "hr" || (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6')) {
      out.block();
    }
  }
  return out.finish();
}

MFMailComposeViewController::MFMailComposeViewController() = default;

MailDisplayText MFMailComposeViewController::displayedBody() const {
  MailDisplayText shown = html_ ? mailDisplayTextOfHTML(body_) : MailDisplayText{body_, {}};
  if (!attachments_.empty()) {
    if (!shown.text.empty()) shown.text += "\n\n";
    shown.text += "[" + std::to_string(attachments_.size()) + " attachment(s)]";
  }
  return shown;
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
  // The fields and the body are read from the top down, as in a mail program: each starts right
  // under what is above it.
  auto fields = std::make_shared<UILabel>(CGRectMake(10, 52, 300, 0));
  fields->setNumberOfLines(0);
  fields->setText("To: " + joined(to_) + "\nSubject: " + headerSafe(subject_));
  CGRect f = fields->frame();
  f.size.height = fields->sizeThatFits(CGSizeMake(300, 0)).height;
  fields->setFrame(f);
  root->addSubview(fields);
  auto rule = std::make_shared<UIView>(CGRectMake(0, f.origin.y + f.size.height + 6, 320, 1));
  rule->setBackgroundColor(UIColor::colorWithRed(0.8, 0.8, 0.82, 1));
  root->addSubview(rule);
  const double top = f.origin.y + f.size.height + 14;
  auto body = std::make_shared<MailBodyView>(CGRectMake(10, top, 300, 460 - 8 - top), displayedBody());
  body->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
  bodyView_ = body;
  root->addSubview(body);
  setView(root);
}

}  // namespace platform
