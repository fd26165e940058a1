// Recipients as typed, and the message text, through GMime.
#include "platform/system/MailMessage.h"

#include "platform/foundation/Strings.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace platform {

namespace {

// GMime keeps process-wide tables; it is set up once, on first use, from whichever thread.
void mimeLibraryReady() {
  static const bool ready = [] {
    g_mime_init();
    return true;
  }();
  (void)ready;
}

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// RFC 5321 section 4.5.3.1: a local part of at most 64 octets, a path of at most 256 with its
// angle brackets.
bool isMailboxAddress(std::string_view a) {
  const size_t at = a.rfind('@');
  return at != std::string_view::npos && at > 0 && at <= 64 && at + 1 < a.size() && a.size() <= 254;
}

// The typed list cut at commas and semicolons that stand outside a quoted string and outside
// angle brackets.
std::vector<std::string> recipientPieces(std::string_view typed) {
  std::vector<std::string> pieces(1);
  bool quoted = false, escaped = false;
  int angle = 0;
  for (char c : typed) {
    if (quoted) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      ++angle;
    } else if (c == '>') {
      angle = std::max(0, angle - 1);
    } else if ((c == ',' || c == ';') && angle == 0) {
      pieces.emplace_back();
      continue;
    }
    pieces.back() += c;
  }
  return pieces;
}

void collectMailboxes(InternetAddressList* list, std::vector<MailAddress>& out) {
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      collectMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out);
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
    const char* address = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
    if (!address || !isMailboxAddress(address)) continue;
    // A name typed as encoded words comes back decoded, and may hold anything.
    const char* name = internet_address_get_name(a);
    out.push_back({mailHeaderText(name ? name : ""), address});
  }
}

// Characters of encoded text in one encoded word: 75 less "=?UTF-8?Q?" and "?=".
constexpr size_t kEncodedTextLength = 63;
// The longest word written as it is; a longer one is encoded, so that the line can fold.
constexpr size_t kLongestPlainWord = 75;

// One character in RFC 2047's Q encoding, with only the characters allowed in a display name
// standing for themselves, so one form serves every header.
void appendQEncoded(std::string& out, std::string_view character) {
  static const char hex[] = "0123456789ABCDEF";
  for (char ch : character) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::string_view("!*+-/").find(ch) != std::string_view::npos) {
      out += ch;
    } else if (c == ' ') {
      out += '_';
    } else {
      out += '=';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

// The text as a row of RFC 2047 encoded words, each of whole UTF-8 characters. The spaces between
// the words are folding room that a reader drops. Q, not B: a B word that ends in padding makes
// GMime's reader (and those that join adjacent words before decoding) drop the words after it.
std::string encodedWords(std::string_view text) {
  std::string out, word;
  auto flush = [&] {
    if (!out.empty()) out += ' ';
    out += "=?UTF-8?Q?" + word + "?=";
    word.clear();
  };
  size_t at = 0;
  while (at < text.size()) {
    // One character: a lead byte and its continuation bytes (four bytes at most, whatever comes).
    size_t end = at + 1;
    while (end < text.size() && end - at < 4 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    std::string character;
    appendQEncoded(character, text.substr(at, end - at));
    if (word.size() + character.size() > kEncodedTextLength) flush();
    word += character;
    at = end;
  }
  if (!word.empty()) flush();
  return out;
}

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A word that may not stand as it is: not ASCII, too long to fold, or one a reader could take
// for an encoded word.
bool wordNeedsEncoding(std::string_view word) {
  return !isASCII(word) || word.size() > kLongestPlainWord || word.find("=?") != std::string_view::npos;
}

// Unstructured text (the subject): plain words stay readable; each run of words that need
// encoding, with the spaces inside the run, becomes encoded words.
std::string unstructuredHeaderValue(std::string_view text) {
  std::string out, run, spaceAfterRun;
  auto flush = [&] {
    if (run.empty()) return;
    out += encodedWords(run);
    out += spaceAfterRun;
    run.clear();
    spaceAfterRun.clear();
  };
  size_t at = 0;
  while (at < text.size()) {
    const bool space = text[at] == ' ';
    size_t end = at;
    while (end < text.size() && (text[end] == ' ') == space) ++end;
    const std::string_view token = text.substr(at, end - at);
    at = end;
    if (space) {
      (run.empty() ? out : spaceAfterRun) += token;
    } else if (wordNeedsEncoding(token)) {
      // Spaces between encoded words are dropped by a reader: inside a run they are encoded.
      run += spaceAfterRun;
      spaceAfterRun.clear();
      run += token;
    } else {
      flush();
      out += token;
    }
  }
  flush();
  return out;
}

// A display name: plain ASCII as it is (GMime quotes it where needed), anything else encoded as a
// whole, since an encoded word inside a quoted string is not decoded.
std::string phraseHeaderValue(std::string_view name) {
  size_t at = 0;
  bool plain = true;
  while (plain && at < name.size()) {
    const size_t end = std::min(name.find(' ', at), name.size());
    plain = !wordNeedsEncoding(name.substr(at, end - at));
    at = end + 1;
  }
  return plain ? std::string(name) : encodedWords(name);
}

void addAddresses(GMimeMessage* message, GMimeAddressType type, const std::vector<MailAddress>& list) {
  InternetAddressList* field = g_mime_message_get_addresses(message, type);
  for (const auto& a : list) {
    const std::string name = phraseHeaderValue(mailHeaderText(a.name));
    const std::string address = mailHeaderText(a.address);
    GRef<InternetAddress> mailbox(internet_address_mailbox_new(name.empty() ? nullptr : name.c_str(), address.c_str()));
    internet_address_list_add(field, mailbox.get());
  }
}

void setContent(GMimePart* part, const uint8_t* bytes, size_t size) {
  static const uint8_t none = 0;
  GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(size ? bytes : &none), size));
  GRef<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, content.get());
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
}

// RFC 2045 token: what a media type and subtype are made of.
bool isMIMEToken(const char* s) {
  if (!s || !*s) return false;
  for (; *s; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c <= 0x20 || c >= 0x7F || std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

GRef<GMimePart> attachmentPart(const MailAttachment& a) {
  const std::string mimeType = mailHeaderText(a.mimeType);
  GRef<GMimeContentType> type(g_mime_content_type_parse(nullptr, mimeType.c_str()));
  const char* media = type ? g_mime_content_type_get_media_type(type.get()) : nullptr;
  const char* subtype = type ? g_mime_content_type_get_media_subtype(type.get()) : nullptr;
  // Anything but type/subtype is written as the type of bytes of no known kind.
  const bool known = isMIMEToken(media) && isMIMEToken(subtype);
  GRef<GMimePart> part(g_mime_part_new_with_type(known ? media : "application", known ? subtype : "octet-stream"));
  g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
  const std::string fileName = mailHeaderText(a.fileName);
  if (!fileName.empty()) g_mime_part_set_filename(part.get(), fileName.c_str());
  setContent(part.get(), a.data.data(), a.data.size());
  return part;
}

}  // namespace

std::string mailHeaderText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') out += ' ';
    else if (u >= 0x20 && u != 0x7F) out += c;
  }
  return out;
}

std::vector<MailAddress> mailAddressesInField(std::string_view typed) {
  mimeLibraryReady();
  std::vector<MailAddress> out;
  for (const std::string& piece : recipientPieces(mailHeaderText(typed))) {
    if (piece.find_first_not_of(' ') == std::string::npos) continue;
    GRef<InternetAddressList> list(internet_address_list_parse(nullptr, piece.c_str()));
    if (list) collectMailboxes(list.get(), out);
  }
  return out;
}

std::string mailAddressShown(const MailAddress& a) {
  mimeLibraryReady();
  GRef<InternetAddress> mailbox(internet_address_mailbox_new(a.name.empty() ? nullptr : a.name.c_str(), a.address.c_str()));
  char* shown = internet_address_to_string(mailbox.get(), nullptr, FALSE);
  std::string out = shown ? shown : "";
  g_free(shown);
  return out;
}

std::string mailAddressesShown(const std::vector<MailAddress>& list) {
  std::string out;
  for (const auto& a : list) {
    if (!out.empty()) out += ", ";
    out += mailAddressShown(a);
  }
  return out;
}

std::string mailMessageText(const MailMessage& m, MailCopy copy) {
  mimeLibraryReady();
  GRef<GMimeMessage> message(g_mime_message_new(TRUE));
  GDateTime* date = g_date_time_new_from_unix_utc(static_cast<gint64>(std::floor(m.date)));
  g_mime_message_set_date(message.get(), date);
  g_date_time_unref(date);
  addAddresses(message.get(), GMIME_ADDRESS_TYPE_FROM, {m.from});
  addAddresses(message.get(), GMIME_ADDRESS_TYPE_TO, m.to);
  addAddresses(message.get(), GMIME_ADDRESS_TYPE_CC, m.cc);
  if (copy == MailCopy::Bcc) addAddresses(message.get(), GMIME_ADDRESS_TYPE_BCC, m.bcc);
  // Already encoded where needed: GMime only folds it.
  g_mime_message_set_subject(message.get(), unstructuredHeaderValue(mailHeaderText(m.subject)).c_str(), nullptr);
  g_mime_message_set_message_id(message.get(), mailHeaderText(m.messageID).c_str());

  GRef<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
  // The body goes as written (UTF-8, its own line ends), in Base64 so no byte of it is changed.
  GRef<GMimeTextPart> body(g_mime_text_part_new_with_subtype(m.bodyIsHTML ? "html" : "plain"));
  g_mime_text_part_set_charset(body.get(), "utf-8");
  setContent(GMIME_PART(body.get()), reinterpret_cast<const uint8_t*>(m.body.data()), m.body.size());
  g_mime_multipart_add(mixed.get(), GMIME_OBJECT(body.get()));
  for (const auto& a : m.attachments) g_mime_multipart_add(mixed.get(), GMIME_OBJECT(attachmentPart(a).get()));
  g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));

  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  char* text = g_mime_object_to_string(GMIME_OBJECT(message.get()), options);
  g_mime_format_options_free(options);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

}  // namespace platform
