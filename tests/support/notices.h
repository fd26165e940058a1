#pragma once
// The notices on a window as a person finds them: every QXAlertView below a view, in drawing
// order (frontmost last). Screens put their notices on the key window, so tests look there.
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/General/QXAlertView.h"
#include "platform/ui/view.h"

namespace noticetest {

// Shown: the notices a person can see now. All: those shown or on their way out (still in the
// window while they fade).
enum class Which { Shown, All };

inline void collectNotices(const platform::UIView& v, Which which, std::vector<std::shared_ptr<QXAlertView>>& out) {
  for (const auto& s : v.subviews()) {
    if (auto n = std::dynamic_pointer_cast<QXAlertView>(s); n && (which == Which::All || n->visible())) out.push_back(n);
    collectNotices(*s, which, out);
  }
}

inline std::vector<std::shared_ptr<QXAlertView>> noticesOn(const platform::UIView& root, Which which = Which::Shown) {
  std::vector<std::shared_ptr<QXAlertView>> out;
  collectNotices(root, which, out);
  return out;
}

// What the notices below `root` say, frontmost last.
inline std::vector<std::string> noticeTexts(const platform::UIView& root, Which which = Which::Shown) {
  std::vector<std::string> out;
  for (const auto& n : noticesOn(root, which)) out.push_back(n->progressMessage()->text());
  return out;
}

}  // namespace noticetest
