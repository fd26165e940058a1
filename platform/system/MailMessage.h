#pragma once
// The message the mail composer writes, and its recipients as a person types them.
//
// A recipient field is read as the mail standard reads an address list (RFC 5322 section 3.4):
// names quoted with escapes, comments (a comment after an address is its name), groups ("Friends:
// a@example.org, b@example.org;", whose members are the recipients), route addresses. Semicolons
// part recipients as commas do, as many mail programs take them. The field is cut into entries,
// a mailbox or a group, and each is recipients only when all of it is accounted for: the grammar
// (MailAddressSyntax.h) places every character of it (a name is words or quoted strings, with no
// unquoted "@", "<" or ">"; every "<" has its ">"; a group names at least one member), GMime
// reads the same mailboxes at the same addresses without skipping anything (a domain typed in its
// IDNA form, "xn--...", which GMime shows in its letters, must be written back as typed), and
// every address is one SMTP can deliver to without SMTPUTF8 (RFC 5321 section 4.1.2: an ASCII
// local part of at most 64 octets, a domain of letters, digits and hyphens or an address literal,
// 254 octets in all; a domain in other letters counts in its IDNA form). Any other entry (a typo such as "bob
// example.org", a name alone, "bob@", a stray bracket, a forgotten comma, "Meeting: 3pm", an
// address with an accented local part) is refused whole, as typed, so that the person can be told.
//
// The same mailbox is a recipient once: addresses are compared with the domain's case ignored (and
// in its IDNA form) and a needlessly quoted local part unquoted; the first spelling and the first
// name given are kept.
//
// The message is written by GMime (RFC 5322 headers with address lists, MIME parts, RFC 2231
// parameters, folding) with CRLF line ends. Header text that is not plain ASCII, or has a word too
// long for a line, is given to GMime already as RFC 2047 encoded words of at most 75 characters:
// GMime 3.2 sizes the words it makes by characters, not octets, so its UTF-8 words for Chinese
// text run to twice the standard's length (and their Base64 padding trips its own reader). GMime
// writes a domain in other letters in its IDNA (xn--) form.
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

// A recipient field as read: whom it names, and the pieces of it that name no one the message
// can be sent to.
struct MailRecipientField {
  std::vector<MailAddress> recipients;  // in the order typed, each mailbox once
  std::vector<std::string> refused;     // as typed (spaces around them trimmed), each once
};
MailRecipientField readMailRecipientField(std::string_view typed);
// The recipients in a field as the person typed it (or as a caller gave one entry).
std::vector<MailAddress> mailAddressesInField(std::string_view typed);
// The form in which addresses are compared: two that reach the same mailbox give the same key.
std::string mailboxKey(std::string_view address);
// A recipient as a field shows it, in a form that reads back as the same recipient: the address,
// after the name when there is one. The name stands as it is when it is plain words, is quoted
// with escapes otherwise ("\"Prints, Lab\" <lab@example.com>"), and is written as encoded words
// when it holds "=?", which a reader would take for the start of one, quoted or not.
std::string mailAddressShown(const MailAddress& a);
// Recipients as a field shows them, parted by ", " (read back by mailAddressesInField as they are).
std::string mailAddressesShown(const std::vector<MailAddress>& list);
// Text as it may stand in a header: control characters replaced or dropped (see above).
std::string mailHeaderText(std::string_view text);
// Text as valid UTF-8: a byte that is no part of a character becomes U+FFFD (what a person typed
// or a caller gave is shown and written whole, never cut at a bad byte).
std::string validUTF8(std::string_view text);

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

// The message as RFC 5322 text. Its addresses are those a recipient field accepts (the From
// address aside, which the composer sets).
std::string mailMessageText(const MailMessage& message, MailCopy copy);

}  // namespace platform
