// Recipients as typed, and the message text, through GMime.
#include "platform/system/MailMessage.h"

#include "platform/foundation/Strings.h"
#include "platform/system/MailAddressSyntax.h"

#include <gmime/gmime.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_set>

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

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// RFC 5322 atext: what a word may hold unquoted.
bool isAtext(char c) {
  return isASCIIAlnum(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// RFC 5321 section 4.1.2: a domain SMTP can reach, in ASCII: labels of letters, digits and inner
// hyphens, or an address literal.
bool isMailDomain(std::string_view domain) {
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
    std::string inside(domain.substr(1, domain.size() - 2));
    in6_addr bytes{};
    if (hasPrefix(inside, "IPv6:")) return inet_pton(AF_INET6, inside.c_str() + 5, &bytes) == 1;
    return inet_pton(AF_INET, inside.c_str(), &bytes) == 1;
  }
  size_t at = 0;
  for (;;) {
    const size_t end = std::min(domain.find('.', at), domain.size());
    const std::string_view label = domain.substr(at, end - at);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
        !std::all_of(label.begin(), label.end(), [](char c) { return isASCIIAlnum(c) || c == '-'; }))
      return false;
    if (end == domain.size()) return true;
    at = end + 1;
  }
}

// An address SMTP can deliver to as it is written into a header (a domain in other letters in its
// IDNA form): an ASCII local part of 1 to 64 octets, 254 octets in all (RFC 5321 section
// 4.5.3.1). GMime has read the local part's form.
bool isDeliverable(std::string_view written) {
  const size_t at = written.rfind('@');
  return isASCII(written) && written.size() <= 254 && at != std::string_view::npos && at > 0 && at <= 64 &&
         isMailDomain(written.substr(at + 1));
}

// The address as GMime writes it into a header.
std::string writtenAddress(InternetAddressMailbox* mailbox) {
  const char* idn = internet_address_mailbox_get_idn_addr(mailbox);
  return idn ? idn : "";
}

// A name as a recipient keeps it: no control characters (a name typed as encoded words comes
// back decoded and may hold anything), no spaces around it, valid UTF-8.
std::string nameRead(const char* name) {
  return validUTF8(trim(mailHeaderText(name ? name : ""), " "));
}

// Whether GMime read the address the grammar placed. GMime shows a domain typed in its IDNA form
// ("xn--...") in its letters, so such an address is compared as it will be written into the
// header, domain case aside: a form that is no valid IDNA would be written as another domain than
// the one typed, and so is refused.
bool readAsTyped(const std::string& typed, const std::string& read, const std::string& written) {
  if (typed == read) return true;
  const size_t at = typed.rfind('@'), writtenAt = written.rfind('@');
  return isASCII(typed) && at != std::string::npos && writtenAt != std::string::npos &&
         typed.compare(0, at, written, 0, writtenAt) == 0 &&
         lowercaseString(std::string_view(typed).substr(at + 1)) == lowercaseString(std::string_view(written).substr(writtenAt + 1));
}

// The recipient a well-formed mailbox of a field names, as GMime reads it: it must read the one
// mailbox the grammar found, at the same address, without skipping anything (it says so only to a
// warning callback), and the address must be one SMTP can deliver to. GMime is given the mailbox
// as valid UTF-8: text that is not, it reads as Latin-1 whole, so that a stray byte would garble
// every letter of the name around it ("Équipe" shown as "Ã‰quipe"), not only stand for itself.
bool readMailbox(const TypedMailbox& typed, std::vector<MailAddress>& out) {
  bool skipped = false;
  GMimeParserOptions* options = g_mime_parser_options_new();
  g_mime_parser_options_set_warning_callback(
      options,
      [](gint64, GMimeParserWarning warning, const gchar*, gpointer flag) {
        if (warning == GMIME_WARN_INVALID_ADDRESS_LIST) *static_cast<bool*>(flag) = true;
      },
      &skipped);
  GRef<InternetAddressList> list(internet_address_list_parse(options, validUTF8(typed.text).c_str()));
  g_mime_parser_options_free(options);
  if (skipped || !list || internet_address_list_length(list.get()) != 1) return false;
  InternetAddress* a = internet_address_list_get_address(list.get(), 0);
  if (!INTERNET_ADDRESS_IS_MAILBOX(a)) return false;
  InternetAddressMailbox* mailbox = INTERNET_ADDRESS_MAILBOX(a);
  const char* address = internet_address_mailbox_get_addr(mailbox);
  const std::string written = writtenAddress(mailbox);
  if (!address || !readAsTyped(typed.address, address, written) || !isDeliverable(written)) return false;
  out.push_back({nameRead(internet_address_get_name(a)), address});
  return true;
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

// A word that may not stand as it is: not ASCII, too long to fold, or one a reader could take
// for an encoded word.
bool wordNeedsEncoding(std::string_view word) {
  return !isASCII(word) || word.size() > kLongestPlainWord || word.find("=?") != std::string_view::npos;
}

// Unstructured text (the subject): plain words stay readable; each run of words that need
// encoding, with the spaces inside the run, becomes encoded words. A text that begins or ends with
// spaces is encoded whole: left plain, those spaces are taken by a reader for the room around the
// field's value and dropped, and a subject typed with them would arrive without.
std::string unstructuredHeaderValue(std::string_view text) {
  if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) return encodedWords(text);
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

MailRecipientField readMailRecipientField(std::string_view typed) {
  mimeLibraryReady();
  MailRecipientField field;
  std::unordered_set<std::string> mailboxes, refused;
  for (TypedListEntry& entry : typedAddressList(mailHeaderText(typed))) {
    // An entry is recipients only when every mailbox in it is: a group with a member that is no
    // address is named whole, as typed, like any other entry.
    std::vector<MailAddress> found;
    bool read = entry.wellFormed;
    for (const TypedMailbox& mailbox : entry.mailboxes) read = read && readMailbox(mailbox, found);
    if (!read) {
      if (refused.insert(entry.typed).second) field.refused.push_back(std::move(entry.typed));
      continue;
    }
    for (auto& a : found)
      if (mailboxes.insert(mailboxKey(a.address)).second) field.recipients.push_back(std::move(a));
  }
  return field;
}

std::string validUTF8(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

std::vector<MailAddress> mailAddressesInField(std::string_view typed) { return readMailRecipientField(typed).recipients; }

std::string mailboxKey(std::string_view address) {
  mimeLibraryReady();
  GRef<InternetAddress> mailbox(internet_address_mailbox_new(nullptr, std::string(address).c_str()));
  const std::string written = writtenAddress(INTERNET_ADDRESS_MAILBOX(mailbox.get()));
  const size_t at = written.rfind('@');
  if (at == std::string::npos) return written;
  std::string local = written.substr(0, at);
  // "john"@example.org is john@example.org: the quotes go where the words need none.
  if (local.size() >= 2 && local.front() == '"' && local.back() == '"') {
    std::string inside;
    for (size_t i = 1; i + 1 < local.size(); ++i) {
      if (local[i] == '\\' && i + 2 < local.size()) ++i;
      inside += local[i];
    }
    const bool dotAtom = !inside.empty() && inside.front() != '.' && inside.back() != '.' &&
                         inside.find("..") == std::string::npos &&
                         std::all_of(inside.begin(), inside.end(), [](char c) { return isAtext(c) || c == '.'; });
    if (dotAtom) local = inside;
  }
  return local + "@" + lowercaseString(written.substr(at + 1));
}

std::string mailAddressShown(const MailAddress& a) {
  if (a.name.empty()) return a.address;
  const std::string& name = a.name;
  std::string shown;
  if (name.find("=?") != std::string::npos) {
    shown = encodedWords(name);
  } else if (name.front() != ' ' && name.back() != ' ' && name.find("  ") == std::string::npos &&
             std::all_of(name.begin(), name.end(),
                         [](char c) { return isAtext(c) || c == ' ' || static_cast<unsigned char>(c) >= 0x80; })) {
    shown = name;
  } else {
    shown = "\"";
    for (char c : name) {
      if (c == '"' || c == '\\') shown += '\\';
      shown += c;
    }
    shown += '"';
  }
  return shown + " <" + a.address + ">";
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
