#pragma once
// URLs (NSURL): parsed from text or made from a file path, with the parts the app reads.
//
// What this stand-in leaves out: relative URLs with a base, IDN host names, resource values.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class NSURL {
 public:
  // URLWithString: — nullopt for text that is no URL (no scheme, spaces or other characters that
  // must be escaped first).
  static std::optional<NSURL> URLWithString(std::string_view text);
  // fileURLWithPath: — an absolute file URL (relative paths are taken from the current folder);
  // characters that need it are percent-escaped.
  static NSURL fileURLWithPath(std::string_view path);

  const std::string& absoluteString() const { return text_; }
  std::string scheme() const;
  std::string host() const;
  // The path, percent-escapes decoded ("" when none).
  std::string path() const;
  std::string query() const;
  bool isFileURL() const { return scheme() == "file"; }
  std::string lastPathComponent() const;
  std::string pathExtension() const;

  bool operator==(const NSURL& o) const { return text_ == o.text_; }
  bool operator!=(const NSURL& o) const { return text_ != o.text_; }

 private:
  explicit NSURL(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace platform
