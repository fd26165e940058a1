#pragma once
// Reads back a message the mail composer wrote to the outbox, as a mail program would, with
// GMime's parser: its header fields (decoded), the recipients of an address field as names and
// addresses, its parts (decoded) and the attachments' names (decoded). formProblems() lists where
// the text breaks the mail standards a receiving program relies on.
#include <gmime/gmime.h>

#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace mailtest {

struct MailPart {
  std::string contentType, fileName;  // "type/subtype"; fileName: "" for the body
  std::string bytes;                  // decoded
};

// A recipient as a mail program shows it: a name ("" when none) and an address.
using Recipient = std::pair<std::string, std::string>;

struct ReadMail {
  std::string raw;  // the message's text as written
  std::vector<std::pair<std::string, std::string>> headers;  // names as written, values decoded
  std::map<std::string, std::vector<Recipient>> addresses;   // To, Cc, Bcc, From, Reply-To
  std::vector<MailPart> parts;  // the body first, then the attachments

  // The header's decoded value, or nullopt when the message has none.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (g_ascii_strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return std::nullopt;
  }
  // The recipients of an address field ("To", "Cc", "Bcc", "From"), in order.
  std::vector<Recipient> recipients(const std::string& field) const {
    const auto it = addresses.find(field);
    return it == addresses.end() ? std::vector<Recipient>{} : it->second;
  }
  const MailPart* body() const { return parts.empty() ? nullptr : &parts.front(); }
  std::vector<std::string> attachmentNames() const {
    std::vector<std::string> out;
    for (size_t i = 1; i < parts.size(); ++i) out.push_back(parts[i].fileName);
    return out;
  }

  // Breaches of the line rules a receiving program relies on (RFC 5322, RFC 2047), one text per
  // breach: a line longer than 998 octets, a line end other than CRLF, a control character
  // (other than a folding tab) or a byte outside ASCII anywhere in the text (the composer writes
  // every part in Base64), an encoded word longer than 75 characters. Empty when there are none.
  std::vector<std::string> formProblems() const {
    std::vector<std::string> problems;
    size_t at = 0, number = 1;
    for (; at < raw.size(); ++number) {
      size_t end = raw.find("\r\n", at);
      if (end == std::string::npos) {
        problems.push_back("line " + std::to_string(number) + " does not end in CRLF");
        end = raw.size();
      }
      const std::string line = raw.substr(at, end - at);
      at = end + 2;
      if (line.size() > 998) problems.push_back("line " + std::to_string(number) + " has " + std::to_string(line.size()) + " octets");
      for (unsigned char c : line)
        if ((c < 0x20 && c != '\t') || c >= 0x7F) {
          problems.push_back("line " + std::to_string(number) + " has the byte " + std::to_string(c));
          break;
        }
      static const std::regex encodedWord(R"(=\?[^?\s]+\?[BbQq]\?[^?\s]*\?=)");
      for (auto w = std::sregex_iterator(line.begin(), line.end(), encodedWord); w != std::sregex_iterator(); ++w)
        if (w->length() > 75)
          problems.push_back("line " + std::to_string(number) + " has an encoded word of " + std::to_string(w->length()) + " characters");
    }
    return problems;
  }
};

namespace detail {

inline void mimeReady() {
  static const bool ready = [] {
    g_mime_init();
    return true;
  }();
  (void)ready;
}

struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

inline std::string decodedBytes(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return {};
  Ref<GMimeStream> out(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, out.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

inline void collectParts(GMimeObject* object, std::vector<MailPart>& parts) {
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) collectParts(g_mime_multipart_get_part(multipart, i), parts);
    return;
  }
  if (!GMIME_IS_PART(object)) return;
  MailPart part;
  char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
  part.contentType = type ? type : "";
  g_free(type);
  const char* name = g_mime_part_get_filename(GMIME_PART(object));
  part.fileName = name ? name : "";
  part.bytes = decodedBytes(GMIME_PART(object));
  parts.push_back(std::move(part));
}

}  // namespace detail

// nullopt when GMime does not read the text as a message with MIME content.
inline std::optional<ReadMail> readMail(const std::string& text) {
  detail::mimeReady();
  detail::Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  detail::Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  detail::Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message || !g_mime_message_get_mime_part(message.get())) return std::nullopt;
  ReadMail mail;
  mail.raw = text;
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message.get()));
  for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(headers, i);
    const char* raw = g_mime_header_get_raw_value(h);
    char* unfolded = g_mime_utils_header_unfold(raw ? raw : "");
    char* decoded = g_mime_utils_header_decode_text(nullptr, unfolded);
    mail.headers.emplace_back(g_mime_header_get_name(h), decoded ? decoded : "");
    g_free(decoded);
    g_free(unfolded);
  }
  const std::pair<const char*, GMimeAddressType> fields[] = {{"From", GMIME_ADDRESS_TYPE_FROM},
                                                             {"Reply-To", GMIME_ADDRESS_TYPE_REPLY_TO},
                                                             {"To", GMIME_ADDRESS_TYPE_TO},
                                                             {"Cc", GMIME_ADDRESS_TYPE_CC},
                                                             {"Bcc", GMIME_ADDRESS_TYPE_BCC}};
  for (const auto& [name, type] : fields) {
    InternetAddressList* list = g_mime_message_get_addresses(message.get(), type);
    std::vector<Recipient> recipients;
    for (int i = 0; list && i < internet_address_list_length(list); ++i) {
      InternetAddress* a = internet_address_list_get_address(list, i);
      if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
      const char* n = internet_address_get_name(a);
      recipients.emplace_back(n ? n : "", internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
    }
    if (!recipients.empty()) mail.addresses[name] = std::move(recipients);
  }
  detail::collectParts(g_mime_message_get_mime_part(message.get()), mail.parts);
  return mail;
}

}  // namespace mailtest
