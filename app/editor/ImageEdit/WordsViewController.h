#pragma once
// The words tool: text stickers on the photo. The user picks one of fifteen templates from the
// tool bar; a sticker with the text "点击修改文本" appears in the middle of the picture, and the
// user moves, turns and scales it, edits its text in a panel that slides down from the top,
// replaces its template or deletes it. At most five stickers at a time.
//
// While the tool is open its own canvas shows the picture entering the words model and the
// stickers are live views over it. Leaving the tool turns the stickers into sticker records and
// hands the words model a new list (a render still reading the old one keeps it).
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/editor/ImageEdit/ImageAndWordsView.h"
#include "app/editor/Models/WordsModel.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/text.h"
#include "platform/ui/view_controller.h"

class WordsViewController;

class WordsViewControllerDelegate {
 public:
  virtual ~WordsViewControllerDelegate() = default;
  // A sticker was added, replaced, moved, turned or scaled, or its text changed with OK.
  virtual void wordsViewControllerDidActive(WordsViewController* controller) = 0;
};

struct WordsTemplate {
  platform::CGSize pictureSize;  // template points; a sticker uses a third
  platform::CGRect textRect;     // template points
  platform::UIColor textColor;
};
// The fifteen templates, "txt_thumbnails_<n>.png" on the buttons and "txt_pic_<n>.png" on stickers.
const std::vector<WordsTemplate>& wordsTemplates();

class WordsViewController : public platform::UIViewController,
                            public ImageAndWordsViewDelegate,
                            public platform::UITextViewDelegate {
 public:
  static constexpr int kMaxStickers = 5;
  static constexpr int kCatcherTag = 100;
  static constexpr const char* kDefaultText = "点击修改文本";

  explicit WordsViewController(std::string nibName);
  static std::string nibNameForScreen(bool tallScreen) {
    return tallScreen ? "WordsViewController" : "WordsViewController-legacy";
  }

  // ---- the editor's side ----
  std::shared_ptr<WordsViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<WordsViewControllerDelegate>& d) { delegate_ = d; }
  void setCanvasShowImageRect(platform::CGRect r) { canvasShowImageRect_ = r; }
  void setPreviewImageScale(double s) { previewImageScale_ = s; }
  void setFullImageScale(double s) { fullImageScale_ = s; }
  void setPreviewImage(const platform::UIImagePtr& image) { previewImage_ = image; }
  void enterWords() { enterWordsWithCompleteBlock([] {}); }
  void enterWordsWithCompleteBlock(const std::function<void()>& block);
  // render: ask for a preview from the words model afterwards.
  void exitWords(bool render);
  const std::shared_ptr<platform::UIView>& textAdditionalView() const { return textAdditionalView_; }
  const std::shared_ptr<platform::UIView>& wordsToolBarView() const { return wordsToolBarView_; }

  // ---- actions ----
  void wordsButtonTapped(platform::UIButton* button);
  void handleTap();
  void okButtonTapped();
  void cancelButtonTapped();

  // ImageAndWordsViewDelegate
  void resetImageAndWordsView(ImageAndWordsView* view) override;
  void removeImageAndWordsView(ImageAndWordsView* view) override;
  void addTextViewWithText(ImageAndWordsView* view, const std::string& text) override;
  void imageAndWordsViewChanged(ImageAndWordsView* view) override;

  // ---- what the tests look at ----
  std::vector<std::shared_ptr<ImageAndWordsView>> stickers() const;
  std::shared_ptr<ImageAndWordsView> selectedImageAndWordsView() const { return selectedImageAndWordsView_; }
  int currentSelectedButtonTag() const { return currentSelectedButtonTag_; }
  const std::string& wordsTextString() const { return wordsTextString_; }
  const std::shared_ptr<platform::UIImageView>& canvas() const { return canvas_; }
  const std::shared_ptr<platform::UIImageView>& wordsViewContainerView() const { return wordsViewContainerView_; }
  const std::shared_ptr<platform::UIImageView>& selectedImageView() const { return selectedImageView_; }
  const std::shared_ptr<platform::UITextView>& textView() const { return textView_; }
  const std::shared_ptr<platform::UIButton>& okButton() const { return okButton_; }
  const std::shared_ptr<platform::UIButton>& cancelButton() const { return cancelButton_; }
  const std::vector<std::shared_ptr<platform::UIButton>>& templateButtons() const { return templateButtons_; }

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewDidUnload() override;

 private:
  bool tallScreen() const;
  void moveCheckMarkTo(platform::CGPoint centre);
  void moveTextPanel(bool shown);
  void clearSelection();
  void didActive();
  std::shared_ptr<ImageAndWordsView> stickerFor(ImageAndWordsView* raw) const;
  std::weak_ptr<WordsViewController> weakSelf();

  int currentSelectedButtonTag_ = -1;
  std::shared_ptr<WordsModel> model_;
  std::weak_ptr<WordsViewControllerDelegate> delegate_;
  std::shared_ptr<platform::UIView> wordsToolBarView_, textAdditionalView_;
  std::shared_ptr<platform::UIScrollView> wordsToolBarScrollView_;
  std::shared_ptr<platform::UITextView> textView_;
  std::shared_ptr<platform::UIButton> okButton_, cancelButton_;
  std::shared_ptr<platform::UIImageView> canvas_, selectedImageView_, wordsViewContainerView_;
  std::vector<std::shared_ptr<platform::UIButton>> templateButtons_;
  platform::UIImagePtr previewImage_;
  platform::CGRect canvasShowImageRect_{};
  double previewImageScale_ = 1, fullImageScale_ = 1;
  std::shared_ptr<ImageAndWordsView> selectedImageAndWordsView_;
  std::string wordsTextString_;
  bool hasWordsText_ = false;
  // The model holds records written from these stickers that the next entry has to take back
  // (the rotate tool may have rewritten them). An entry without an exit in between keeps the
  // stickers as they are on screen.
  bool recordsToRestore_ = false;
};
