#pragma once
// The message the mail composer writes, and its recipients as a person types them.
//
// A recipient field holds a list of recipients parted by commas or semicolons, except where those
// stand inside a quoted name or inside angle brackets, so "Photo Club <club@example.org>" and
// "\"Prints, Lab\" <lab@example.com>" are one recipient each, with their names. Each part is read
// by GMime's address parser (RFC 5322, leniently: several addresses parted by spaces are still
// several); what it finds is a recipient only when it has an address of the form local@domain
// within the lengths SMTP allows (a local part of 64 octets, 254 in all). A name alone is none.
//
// The message is written by GMime (RFC 5322 headers with address lists, MIME parts, RFC 2231
// parameters, folding) with CRLF line ends. Header text that is not plain ASCII, or has a word too
// long for a line, is given to GMime already as RFC 2047 encoded words of at most 75 characters:
// GMime 3.2 sizes the words it makes by characters, not octets, so its UTF-8 words for Chinese
// text run to twice the standard's length (and their Base64 padding trips its own reader).
//
// Control characters never reach a header or a parameter: line breaks, tabs, vertical tabs and
// form feeds become a space (they parted words), NUL, the other C0 characters and DEL are dropped.
#include "platform/foundation/Value.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct MailAddress {
  std::string name;     // "" when none
  std::string address;  // local@domain
  bool operator==(const MailAddress& o) const { return name == o.name && address == o.address; }
};

// The recipients in a field as the person typed it (or as a caller gave one entry).
std::vector<MailAddress> mailAddressesInField(std::string_view typed);
// A recipient as a field shows it: the address, after the name when there is one, the name
// quoted where the field's parser needs it ("\"Prints, Lab\" <lab@example.com>").
std::string mailAddressShown(const MailAddress& a);
// Recipients as a field shows them, parted by ", " (read back by mailAddressesInField as they are).
std::string mailAddressesShown(const std::vector<MailAddress>& list);
// Text as it may stand in a header: control characters replaced or dropped (see above).
std::string mailHeaderText(std::string_view text);

struct MailAttachment {
  Data data;
  std::string mimeType, fileName;
};

struct MailMessage {
  MailAddress from;
  std::vector<MailAddress> to, cc, bcc;
  std::string subject;
  std::string body;  // UTF-8, as it is written
  bool bodyIsHTML = false;
  std::vector<MailAttachment> attachments;
  double date = 0;        // seconds since 1970
  std::string messageID;  // without the angle brackets
};

// Which copy of the message: the one the To and Cc recipients receive carries no Bcc field; the
// one for the Bcc recipients carries it, with all of them (RFC 5322 section 3.6.3).
enum class MailCopy { ToAndCc, Bcc };

// The message as RFC 5322 text.
std::string mailMessageText(const MailMessage& message, MailCopy copy);

}  // namespace platform
