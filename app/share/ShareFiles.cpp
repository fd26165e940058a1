#include "app/share/ShareFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/foundation/PropertyList.h"

bool writeSecretPropertyList(const platform::Value& value, const std::string& path) {
  const std::string text = platform::serializePropertyList(value);
  std::vector<char> tmpl(path.begin(), path.end());
  const char suffix[] = ".tmpXXXXXX";
  tmpl.insert(tmpl.end(), suffix, suffix + sizeof(suffix));  // with the terminator
  // mkstemp creates the file with mode 0600, so the secret is never readable by others, not even
  // for the moment before the rename.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return false;
  const std::string tmp(tmpl.data());
  bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

std::string maskedSecret(const std::string& secret) {
  return std::string(std::min<size_t>(secret.size(), 4), '*');
}
