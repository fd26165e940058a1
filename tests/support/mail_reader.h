#pragma once
// Reads back a message the mail composer wrote to the outbox, as a mail program would: its
// header fields, its body part (decoded) and its attachments (name, type and decoded bytes).
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Strings.h"

namespace mailtest {

struct MailPart {
  std::string contentType, fileName;  // fileName: "" for the body
  std::string bytes;                  // decoded
};

struct ReadMail {
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<MailPart> parts;  // the body first, then the attachments
  // The header's value, or nullopt when the message has none.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return std::nullopt;
  }
  const MailPart* body() const { return parts.empty() ? nullptr : &parts.front(); }
  std::vector<std::string> attachmentNames() const {
    std::vector<std::string> out;
    for (size_t i = 1; i < parts.size(); ++i) out.push_back(parts[i].fileName);
    return out;
  }
};

// The header block (up to the first empty line) as name and value pairs.
inline std::vector<std::pair<std::string, std::string>> readHeaders(const std::string& block) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  while (at < block.size()) {
    size_t end = block.find("\r\n", at);
    if (end == std::string::npos) end = block.size();
    const std::string line = block.substr(at, end - at);
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) out.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    at = end + 2;
  }
  return out;
}

// nullopt when the text is not a message of the composer's form.
inline std::optional<ReadMail> readMail(const std::string& text) {
  const size_t headEnd = text.find("\r\n\r\n");
  if (headEnd == std::string::npos) return std::nullopt;
  ReadMail mail;
  mail.headers = readHeaders(text.substr(0, headEnd + 2));
  const auto type = mail.header("Content-Type");
  const std::string marker = "boundary=\"";
  const size_t b = type ? type->find(marker) : std::string::npos;
  if (b == std::string::npos) return std::nullopt;
  const std::string boundary = "--" + type->substr(b + marker.size(), type->find('"', b + marker.size()) - b - marker.size());
  size_t at = text.find(boundary + "\r\n", headEnd);
  while (at != std::string::npos) {
    const size_t partStart = at + boundary.size() + 2;
    const size_t partHeadEnd = text.find("\r\n\r\n", partStart);
    const size_t next = text.find(boundary, partStart);
    if (partHeadEnd == std::string::npos || next == std::string::npos || partHeadEnd > next) return std::nullopt;
    const auto fields = readHeaders(text.substr(partStart, partHeadEnd + 2 - partStart));
    MailPart part;
    for (const auto& [n, v] : fields) {
      if (n == "Content-Type") part.contentType = v.substr(0, v.find(';'));
      if (n == "Content-Disposition") {
        const size_t f = v.find("filename=\"");
        if (f != std::string::npos) part.fileName = v.substr(f + 10, v.find('"', f + 10) - f - 10);
      }
    }
    const auto decoded = platform::base64Decode(
        platform::replaceOccurrences(text.substr(partHeadEnd + 4, next - partHeadEnd - 4), "\r\n", ""));
    if (!decoded) return std::nullopt;
    part.bytes.assign(decoded->begin(), decoded->end());
    mail.parts.push_back(std::move(part));
    if (text.compare(next, boundary.size() + 2, boundary + "--") == 0) return mail;
    at = next;
  }
  return std::nullopt;
}

}  // namespace mailtest
