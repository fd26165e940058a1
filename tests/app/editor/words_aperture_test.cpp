// The big-aperture and words tools on the headless host inside the editor: raw touches (a pan
// starts after 10 points) and two-finger pinches and turns, the models they write, the guide's
// fade-out, the stickers' moves, turns, scales, texts and the five-sticker limit, and the blur and
// the stickers in the saved pixels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "app/editor/ImageEdit/BigApertureGuideView.h"
#include "app/editor/ImageEdit/BigApertureViewController.h"
#include "app/editor/ImageEdit/ImageAndWordsView.h"
#include "app/editor/ImageEdit/ImageEditViewController.h"
#include "app/editor/ImageEdit/WordsViewController.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "app/foundation/foundation_test_support.h"
#include "editor_test_support.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/UIFont.h"
#include "platform/ui/host.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"
#include "platform/ui/text_edit_cases.h"
#include "support/notices.h"
#include "support/text_lines.h"

// Each file's helpers in a namespace of their own: the program is compiled as one combined source.
namespace words_aperture_test_cases {

using namespace platform;

namespace {

using etest::apertureModel;
using etest::checkerboard;
using etest::contrast;
using etest::waitFor;
using etest::wordsModel;

class NoHost : public ImageEditViewControllerDelegate {
 public:
  void imageEditViewControllerEndEditImage(ImageEditViewController*, const ExtImagePtr&, std::function<void()>) override {}
};

class ToolScreen : public etest::EditorFixture {
 protected:
  void TearDown() override { closeApp(); }
  // A 1200 x 900 photo: a 600 x 450 preview at scale 2, shown at (0, 87, 300, 225) on the tall
  // screen; the reduced picture stays 1200 x 900.
  void launch() {
    SettingsModel::getInstance().setProcessImageQuality(1);
    ASSERT_NO_FATAL_FAILURE(launchApp("iPhone5,2"));
    host = std::make_shared<NoHost>();
    makeEditor(host, true);
    source = checkerboard(1200, 900);
    open(std::make_shared<ExtImage>(source, nullptr, Dictionary{}));
    ASSERT_TRUE(waitFor([&] { return editor->processingFullImage() != nullptr; }));
    settle();
  }
  // Until the bars have slid and no render is running.
  void settle() {
    ASSERT_TRUE(waitFor([&] {
      dispatchWaitIdle();
      return app->window()->takesTouches();
    }));
    hostUI->wait(0.5);
  }
  CGPoint windowPoint(const std::shared_ptr<UIView>& v, CGPoint p) { return v->convertPoint(p, nullptr); }
  CGPoint middleOf(const std::shared_ptr<UIView>& v) { return etest::centreInWindow(v); }
  void tap(const std::shared_ptr<UIView>& v) {
    hostUI->tap(middleOf(v));
    hostUI->wait(0.05);
  }

  std::shared_ptr<NoHost> host;
  UIImagePtr source;
};

}  // namespace

// ---- worked numbers -----------------------------------------------------------------------------

TEST(BigApertureMaths, BandEndsFoldedAnglesAndRadiusLimits) {
  struct Band { int ix, iy; double w, a, x1, y1, x2, y2; };
  const Band bands[] = {
      {100, 50, 300, 0, 0, 50, 300, 50},
      {100, 50, 300, M_PI / 2, 100, -50, 100, 250},
      {150, 100, 300, M_PI / 4, 43.934, -6.066, 256.066, 206.066},
      {150, 112, 300, 0.5, 18.363, 40.086, 281.637, 183.914},
      {0, 20, 200, -M_PI / 6, 0, 20, 173.205, -80},
  };
  for (const Band& b : bands) {
    const BigApertureBand e = bigApertureBandEnds(b.ix, b.iy, b.w, b.a);
    EXPECT_NEAR(e.p1.x, b.x1, 1e-3) << b.a;
    EXPECT_NEAR(e.p1.y, b.y1, 1e-3) << b.a;
    EXPECT_NEAR(e.p2.x, b.x2, 1e-3) << b.a;
    EXPECT_NEAR(e.p2.y, b.y2, 1e-3) << b.a;
  }
  struct Fold { double in, out; };
  const Fold folds[] = {{0.5, 0.5}, {3.5, 3.5 - M_PI}, {7.0, 7.0 - 2 * M_PI}, {-3.5, -3.5 + M_PI}, {M_PI, 0}, {-M_PI, 0}, {-3.0, -3.0}};
  for (const Fold& f : folds) EXPECT_NEAR(bigApertureFoldAngle(f.in), f.out, 1e-12) << f.in;
  const CGRect picture = CGRectMake(0, 87, 300, 225);
  EXPECT_EQ(bigApertureClampRadius(1, picture), 3);
  EXPECT_EQ(bigApertureClampRadius(60, picture), 60);
  EXPECT_EQ(bigApertureClampRadius(500, picture), 150);
  EXPECT_EQ(bigApertureClampRadius(500, CGRectMake(32, 0, 235, 399)), 199.5);
}

TEST(BigApertureGuideDrawing, ShapesSitAroundThePictureMiddle) {
  // Tall screen, default centre (150, 199.5): a circle of 40 around (450, 598.5) of the 900 x 1197 picture.
  const CGRect inner = BigApertureGuide::circleRect(CGPointMake(150, 199.5), 399, 40);
  EXPECT_EQ(inner, CGRectMake(410, 558.5, 80, 80));
  EXPECT_EQ(BigApertureGuide::bandRect(CGPointMake(150, 156.5), 313, 80), CGRectMake(0, 389.5, 900, 160));
  auto picture = BigApertureGuide::draw(true, inner, BigApertureGuide::circleRect(CGPointMake(150, 199.5), 399, 100), 399);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->CGImage()->width(), 900);
  EXPECT_EQ(picture->CGImage()->height(), 1197);
  auto blueAt = [&](int x, int y) {
    const uint32_t p = picture->CGImage()->pixel(x, y);
    return (p >> 24) > 100 && (p & 255) > 100 && ((p >> 8) & 255) < 60;
  };
  EXPECT_TRUE(blueAt(450, 558) || blueAt(450, 559));  // top of the inner circle
  EXPECT_TRUE(blueAt(550, 598) || blueAt(549, 598));  // right of the outer circle
  EXPECT_EQ(picture->CGImage()->pixel(450, 598) >> 24, 0u);  // clear inside
}

TEST(StickerFontSize, TheSearchStopsAtOnePointAndWhatItFindsFits) {
  // A text that never fits: the search ends, at 1 point.
  EXPECT_EQ(imageAndWordsFontSize([](double) { return CGSizeMake(5000, 5000); }, CGSizeMake(60, 12)), 1);
  EXPECT_EQ(imageAndWordsFontSize([](double e) { return CGSizeMake(e, e); }, CGSizeMake(0, 0)), 1);
  // Height and width both decide; a size that fits is kept.
  struct Case { double fitW, fitH; CGSize box; };
  for (const Case& c : {Case{3, 1.2, CGSizeMake(200, 40)}, Case{0.5, 1.2, CGSizeMake(60, 200)}, Case{10, 30, CGSizeMake(500, 50)}}) {
    auto measure = [&](double e) { return CGSizeMake(std::ceil(e * c.fitW), std::ceil(e * c.fitH)); };
    const double e = imageAndWordsFontSize(measure, c.box);
    const CGSize m = measure(e);
    EXPECT_TRUE(e == 1 || (m.height <= c.box.height && m.width < std::floor(c.box.width))) << e;
    EXPECT_GE(e, 1);
  }
  // Real fonts: CJK, Latin and a long pasted text.
  const std::string longText(700, 'a');
  std::string words;
  for (int i = 0; i < 60; ++i) words += "pasted words ";
  struct Text { std::string text; CGSize box; };
  for (const Text& t : {Text{"点击修改文本", CGSizeMake(60, 33)}, Text{"Hello there, sticker", CGSizeMake(90, 34)},
                        Text{"你好 Hello 世界", CGSizeMake(45, 20)}, Text{longText, CGSizeMake(60, 12)},
                        Text{words, CGSizeMake(80, 30)}}) {
    const double e = imageAndWordsFontSize(t.text, t.box);
    ASSERT_GE(e, 1);
    if (e > 1) {
      TextStyle style;
      style.font = UIFont::systemFontOfSize(e);
      const CGSize m = measureText(t.text, style, CGSizeMake(t.box.width, 2000));
      EXPECT_LE(m.height, t.box.height) << t.text.substr(0, 20);
      EXPECT_LT(m.width, std::floor(t.box.width)) << t.text.substr(0, 20);
    }
  }
}

TEST(StickerMaths, TurnAnglesStayFiniteAndZeroLengthsTurnNothing) {
  auto s = ImageAndWordsView::create(CGRectMake(50, 50, 100, 100), "txt_pic_0.png", "a", CGRectMake(10, 4, 80, 12),
                                     UIColor::blackColor(), 1.0);
  ASSERT_EQ(s->center(), CGPointMake(100, 100));
  struct Case { CGPoint p1, p2; double angle; };
  const Case cases[] = {
      {{200, 100}, {100, 200}, -M_PI / 2},     // from below to the right: against the clock on screen
      {{100, 200}, {200, 100}, M_PI / 2},      // from the right to below: with the clock
      {{200, 100}, {300, 100}, 0},             // same direction
      {{100, 100}, {200, 100}, 0},             // a finger on the centre
      {{200, 100}, {0, 100}, M_PI},            // opposite
      {{100.1, 100.3}, {99.9, 99.7}, M_PI},    // opposite, with rounding
  };
  for (const Case& c : cases) {
    const double a = s->getAnagle(c.p1, c.p2);
    EXPECT_TRUE(std::isfinite(a));
    EXPECT_NEAR(std::fabs(a), std::fabs(c.angle), 1e-6) << c.p1.x << "," << c.p1.y;
    if (c.angle != M_PI) { EXPECT_NEAR(a, c.angle, 1e-6); }
  }
}

// ---- the big-aperture screen ----------------------------------------------------------------------

TEST_F(ToolScreen, BigApertureGuideFollowsTheFingersAndWritesTheModel) {
  launch();
  editor->onBigAperture(editor->bigApertureButton().get());
  settle();
  auto tool = editor->bigApertureViewController();
  auto model = apertureModel();
  const BigApertureModel::Settings s0 = model->settings();
  // Entry with a new picture: circle, level 3, the focus in the middle, outer radius as shown.
  EXPECT_TRUE(s0.isCircleForModel);
  EXPECT_FLOAT_EQ(s0.shiftAmount, 0.008f);
  EXPECT_EQ(tool->canvasShowImageRect(), CGRectMake(0, 87, 300, 225));
  EXPECT_EQ(s0.circleCenterX, 150);
  EXPECT_EQ(s0.circleCenterY, 112);
  EXPECT_EQ(s0.smallCircleRadiusModel, 40);
  EXPECT_EQ(s0.bigCircleRadiusModel, 100);
  EXPECT_EQ(tool->bigCircleRect().size.width, 200);
  EXPECT_EQ(s0.bigLineRadiusModel, 80);
  EXPECT_FLOAT_EQ(s0.previewTypeScale, 2.0f);
  EXPECT_TRUE(tool->blurButton(3)->selected());
  EXPECT_EQ(tool->circleSliderValueLabel()->text(), "20");

  // Drag: the focus moves with the finger after the pan has started.
  const CGPoint centre = windowPoint(tool->view(), CGPointMake(160, 207.5));  // (150, 199.5) in the guide's area
  pan(centre, 30, 20);
  EXPECT_EQ(model->circleCenterX(), 180);
  EXPECT_EQ(model->circleCenterY(), 132);
  EXPECT_EQ(tool->currentCenter(), CGPointMake(180, 219.5));
  EXPECT_EQ(tool->tShiftImageView()->center(), CGPointMake(180, 219.5));
  // Past the top edge only y stops; x still follows.
  pan(windowPoint(tool->view(), CGPointMake(190, 227.5)), -10, -300);
  EXPECT_EQ(model->circleCenterX(), 170);
  EXPECT_EQ(model->circleCenterY(), 0);
  EXPECT_EQ(tool->currentCenter().y, 87);

  // Pinch limits: never past half the longer side, never below 3; the outer keeps 40 + slider.
  // (Small steps: the pinch starts before either finger alone has moved far enough for a drag.)
  const CGPoint focus = windowPoint(tool->view(), CGPointMake(tool->currentCenter().x + 10, tool->currentCenter().y + 8 + 60));
  hostUI->pinch(focus, 60, 900, 0, 0, 0.5, 100);
  hostUI->wait(0.05);
  EXPECT_EQ(model->smallCircleRadiusModel(), 150);
  EXPECT_EQ(model->bigCircleRadiusModel(), 210);
  hostUI->pinch(focus, 200, 3, 0, 0, 0.5, 20);
  hostUI->wait(0.05);
  EXPECT_EQ(model->smallCircleRadiusModel(), 3);
  EXPECT_EQ(model->bigCircleRadiusModel(), 63);

  // The guide stays two seconds after the last change, then fades out.
  EXPECT_TRUE(tool->tShiftImageView()->image());
  hostUI->wait(1.5);
  EXPECT_TRUE(tool->tShiftImageView()->image());
  hostUI->wait(1.0);
  EXPECT_FALSE(tool->tShiftImageView()->image());
  // A tap brings it back.
  hostUI->tap(focus);
  hostUI->wait(0.4);
  EXPECT_TRUE(tool->tShiftImageView()->image());
}

TEST_F(ToolScreen, BigApertureLineModeTurnsTheBandAndNoBlurSwitchesOff) {
  launch();
  editor->onBigAperture(editor->bigApertureButton().get());
  settle();
  auto tool = editor->bigApertureViewController();
  auto model = apertureModel();
  // The two shape buttons show pictures of their shapes: two rings, two pairs of lines; the chosen
  // one in the bar's blue, the other in its grey. Each mark is looked for within a pixel.
  auto inkAt = [&](const std::shared_ptr<UIButton>& b, double x, double y) {
    const CGPoint p = windowPoint(b, CGPointMake(x, y));
    int blue = 0, grey = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const uint32_t c = hostUI->pixelAt(p.x + dx, p.y + dy);
        const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, bl = c & 0xFF;
        blue += bl > 200 && r < 120 && g > 130 && g < 200;
        grey += r > 160 && g > 160 && bl > 160;
      }
    return blue ? 'b' : grey ? 'g' : '-';
  };
  const std::pair<double, double> ring{20 + 12.5, 24.5}, band{8, 20.5};  // the outer ring's right, the inner lines' left
  for (const auto& b : {tool->circleButton(), tool->lineButton()}) {
    EXPECT_EQ(b->currentTitle(), "");
    EXPECT_TRUE(b->imageForState(UIControlStateNormal) && b->imageForState(UIControlStateSelected));
  }
  EXPECT_EQ(inkAt(tool->circleButton(), ring.first, ring.second), 'b');
  EXPECT_EQ(inkAt(tool->lineButton(), band.first, band.second), 'g');
  tap(tool->lineButton());
  settle();
  EXPECT_EQ(inkAt(tool->circleButton(), ring.first, ring.second), 'g');
  EXPECT_EQ(inkAt(tool->lineButton(), band.first, band.second), 'b');
  EXPECT_FALSE(tool->isCircle());
  EXPECT_FALSE(model->isCircleForModel());
  EXPECT_EQ(model->point1x(), 0);
  EXPECT_EQ(model->point1y(), 112);
  EXPECT_EQ(model->point2x(), 300);
  EXPECT_EQ(model->point2y(), 112);
  EXPECT_EQ(model->bigLineRadiusModel(), 80);
  EXPECT_EQ(tool->lineSliderView()->superview(), tool->animationSliderView().get());
  // Two fingers turn the band by half a radian; its ends are written when they lift.
  const CGPoint focus = windowPoint(tool->view(), CGPointMake(160, 207.5));
  hostUI->pinch(focus, 120, 120, 0, 0.5, 0.3, 5);
  hostUI->wait(0.05);
  EXPECT_NEAR(tool->angleToRotate(), 0.5, 1e-6);
  EXPECT_NEAR(model->rotateAngle(), 0.5, 1e-6);
  EXPECT_EQ(model->point1x(), 18);
  EXPECT_EQ(model->point1y(), 40);
  EXPECT_EQ(model->point2x(), 281);
  EXPECT_EQ(model->point2y(), 183);
  // More than half a turn folds back into (-pi, pi).
  hostUI->pinch(focus, 120, 120, 0, 2.9, 0.5, 40);
  hostUI->wait(0.05);
  EXPECT_NEAR(tool->angleToRotate(), 3.4 - M_PI, 1e-6);
  // The line slider widens the band: outer = inner + 40 + value.
  tool->lineSlider()->setValue(30);
  tool->lineSliderValueChanged();
  tool->lineSliderValueChangeEnd();
  EXPECT_EQ(model->bigLineRadiusModel(), 110);
  EXPECT_EQ(tool->lineSliderValueLabel()->text(), "30");

  // No blur: the level goes, the guide ignores the fingers; a mode brings level 3 back.
  tap(tool->originalImageButton());
  settle();
  EXPECT_FLOAT_EQ(model->shiftAmount(), -1.0f);
  EXPECT_FALSE(tool->tShiftImageView()->userInteractionEnabled());
  EXPECT_FALSE(tool->circleButton()->selected());
  tap(tool->circleButton());
  settle();
  EXPECT_FLOAT_EQ(model->shiftAmount(), 0.008f);
  EXPECT_TRUE(tool->blurButton(3)->selected());
  tap(tool->blurButton(5));
  EXPECT_FLOAT_EQ(model->shiftAmount(), 0.0195f);
}

TEST_F(ToolScreen, BigApertureReentryCarriesTheFocusOverByTheScaleRatio) {
  launch();
  editor->onBigAperture(editor->bigApertureButton().get());
  settle();
  auto tool = editor->bigApertureViewController();
  auto model = apertureModel();
  pan(windowPoint(tool->view(), CGPointMake(160, 207.5)), 40, 0);
  ASSERT_EQ(model->circleCenterX(), 190);
  // The editor hands over both scales and the rectangle; a half scale doubles every length.
  tool->setPreviewImageScale(1.0);
  tool->setFullImageScale(2.0);
  tool->setCanvasShowImageRect(CGRectMake(0, 0, 600, 450));
  tool->showBigAperture(false);
  EXPECT_EQ(model->circleCenterX(), 380);
  EXPECT_EQ(model->circleCenterY(), 224);
  EXPECT_EQ(model->smallCircleRadiusModel(), 80);
  EXPECT_EQ(model->bigCircleRadiusModel(), 200);
  EXPECT_FLOAT_EQ(model->previewTypeScale(), 1.0f);
  EXPECT_EQ(tool->currentCenter(), CGPointMake(380, 224));
}

TEST_F(ToolScreen, TheBlurIsInTheSavedPixels) {
  launch();
  editor->onBigAperture(editor->bigApertureButton().get());
  settle();
  tap(editor->bigApertureViewController()->blurButton(5));
  settle();
  auto record = editor->fetchSaveImage();
  ASSERT_TRUE(record);
  auto saved = record->fullImage();
  ASSERT_EQ(saved->CGImage()->width(), 1200);
  // Sharp in the middle (inside 40 points = 80 preview pixels = 160 full pixels), blurred in a corner.
  EXPECT_NEAR(contrast(saved, 600, 450, 40), contrast(source, 600, 450, 40), 8);
  EXPECT_LT(contrast(saved, 60, 60, 40), contrast(source, 60, 60, 40) / 3);
}

// ---- the words screen ------------------------------------------------------------------------------

TEST_F(ToolScreen, StickersAreAddedTypedMovedTurnedScaledAndDeleted) {
  launch();
  editor->setNeedSave(false);
  editor->onWords(editor->wordsButton().get());
  settle();
  auto words = editor->wordsViewController();
  EXPECT_FALSE(words->view()->hidden());
  EXPECT_TRUE(editor->imageCanvas()->hidden());
  EXPECT_EQ(words->canvas()->frame(), CGRectMake(10, 95, 300, 225));
  tap(words->templateButtons()[3]);
  settle();
  ASSERT_EQ(words->stickers().size(), 1u);
  auto sticker = words->stickers()[0];
  EXPECT_EQ(sticker->frame(), CGRectMake(82, 56, 136, 113));  // 100 x 77 in the middle, 18 around
  EXPECT_EQ(sticker->wordsTextString(), "点击修改文本");
  EXPECT_TRUE(sticker->isSelected());
  EXPECT_EQ(sticker->tag(), 103);
  EXPECT_TRUE(editor->needSave());
  EXPECT_EQ(words->selectedImageView()->center(), words->templateButtons()[3]->center());

  // Tapping the picture opens the panel; typed CJK and Latin text replaces the selected text.
  auto picture = sticker->viewWithTag(ImageAndWordsView::kPictureTag);
  auto before = sticker->image();
  tap(picture);
  hostUI->wait(0.3);
  EXPECT_EQ(words->textAdditionalView()->center(), CGPointMake(160, 184));
  hostUI->type("你好 Hello");
  tap(words->okButton());
  hostUI->wait(0.3);
  EXPECT_EQ(sticker->wordsTextString(), "你好 Hello");
  EXPECT_NE(sticker->image(), before);
  EXPECT_GT(etest::maxDiff(sticker->image(), before), 40);
  EXPECT_EQ(words->textAdditionalView()->center(), CGPointMake(160, -184));
  // OK with the same text tells the editor nothing.
  editor->setNeedSave(false);
  tap(picture);
  hostUI->wait(0.3);
  tap(words->okButton());
  hostUI->wait(0.3);
  EXPECT_FALSE(editor->needSave());

  // Move: everything after the pan's start.
  pan(middleOf(picture), 40, 10);
  EXPECT_EQ(sticker->center(), CGPointMake(190, 122.5));
  EXPECT_TRUE(editor->needSave());

  // The handle: out along the diagonal scales, round it turns. (A touch on a sticker holds the
  // other touches back while the check mark moves to its template.)
  settle();
  auto handle = sticker->viewWithTag(ImageAndWordsView::kHandleTag);
  const CGPoint c = windowPoint(words->wordsViewContainerView(), sticker->center());
  const CGPoint h0 = middleOf(handle);
  const double dx = h0.x - c.x, dy = h0.y - c.y, r0 = std::hypot(dx, dy);
  hostUI->touchDown(2, h0);
  hostUI->wait(0.02);
  hostUI->touchMove(2, CGPointMake(c.x + dx * 1.1, c.y + dy * 1.1));
  hostUI->wait(0.02);
  hostUI->touchMove(2, CGPointMake(c.x + dx * 1.5, c.y + dy * 1.5));
  hostUI->wait(0.02);
  const double turn = 0.4, a0 = std::atan2(dy, dx);
  hostUI->touchMove(2, CGPointMake(c.x + 1.5 * r0 * std::cos(a0 + turn), c.y + 1.5 * r0 * std::sin(a0 + turn)));
  hostUI->wait(0.02);
  hostUI->touchUp(2, CGPointMake(c.x + 1.5 * r0 * std::cos(a0 + turn), c.y + 1.5 * r0 * std::sin(a0 + turn)));
  hostUI->wait(0.05);
  const CGAffineTransform t = sticker->transform();
  EXPECT_NEAR(std::hypot(t.a, t.b), 1.5, 0.02);
  // A finger brought onto the centre has no length to scale by: nothing collapses.
  settle();
  const CGPoint h1 = middleOf(handle);
  hostUI->touchDown(4, h1);
  hostUI->wait(0.02);
  hostUI->touchMove(4, CGPointMake(h1.x + (c.x - h1.x) * 0.5, h1.y + (c.y - h1.y) * 0.5));
  hostUI->wait(0.02);
  hostUI->touchMove(4, c);
  hostUI->wait(0.02);
  hostUI->touchUp(4, c);
  hostUI->wait(0.05);
  EXPECT_EQ(sticker->transform(), t);
  EXPECT_NEAR(sticker->resultScale(), 1.5, 0.02);
  EXPECT_NEAR(std::atan2(t.b, t.a), turn, 0.02);
  EXPECT_NEAR(sticker->resultScale(), 1.5, 0.02);
  EXPECT_EQ(sticker->center(), CGPointMake(190, 122.5));
  // The handle and the delete button keep their size on screen.
  EXPECT_NEAR(handle->transform().a, 1 / sticker->resultScale(), 1e-9);
  const WordsStickerRecord rec = sticker->getDataDictionary();
  EXPECT_EQ(CGAffineTransformFromString(rec.wordsViewTransform), t);
  EXPECT_EQ(CGPointFromString(rec.imageCenter), CGPointMake(190, 122.5));
  EXPECT_EQ(CGRectFromString(rec.imageRect), CGRectMake(140, 84, 100, 77));

  // A pinch past the limit stops once the scale has passed 2; the other way still works.
  settle();
  hostUI->pinch(c, 60, 200);
  hostUI->wait(0.05);
  EXPECT_GT(sticker->resultScale(), 2.0);
  EXPECT_LT(sticker->resultScale(), 2.0 * 200 / 60);
  const double big = sticker->resultScale();
  hostUI->pinch(c, 100, 80);
  hostUI->wait(0.05);
  EXPECT_LT(sticker->resultScale(), big);
  EXPECT_TRUE(std::isfinite(sticker->transform().a));

  // Delete.
  settle();
  auto del = std::dynamic_pointer_cast<UIButton>(sticker->viewWithTag(ImageAndWordsView::kDeleteTag));
  hostUI->touchDown(3, middleOf(del));
  hostUI->touchUp(3, middleOf(del));
  hostUI->wait(0.05);
  EXPECT_TRUE(words->stickers().empty());
  EXPECT_EQ(words->currentSelectedButtonTag(), -1);
  EXPECT_TRUE(words->selectedImageView()->hidden());
}

TEST_F(ToolScreen, FiveStickersAtMostAndASelectedOneIsReplaced) {
  launch();
  editor->onWords(editor->wordsButton().get());
  settle();
  auto words = editor->wordsViewController();
  for (int n : {0, 4, 7, 11, 14}) {
    words->wordsButtonTapped(words->templateButtons()[static_cast<size_t>(n)].get());
    hostUI->wait(0.3);
    words->handleTap();
  }
  ASSERT_EQ(words->stickers().size(), 5u);
  words->wordsButtonTapped(words->templateButtons()[2].get());
  hostUI->wait(0.3);
  EXPECT_EQ(words->stickers().size(), 5u);
  const std::string limit = NSBundle::mainBundle().localizedStringForKey("TextLimit", "");
  EXPECT_NE(limit, "TextLimit");
  EXPECT_THAT(noticetest::noticeTexts(*UIApplication::sharedApplication().keyWindow(), noticetest::Which::All),
              testing::Contains(limit));
  // With one selected the button replaces it, keeping its text.
  auto third = words->stickers()[2];
  third->setWordsTextString("keep me");
  words->resetImageAndWordsView(third.get());
  hostUI->wait(0.3);
  words->wordsButtonTapped(words->templateButtons()[9].get());
  hostUI->wait(0.3);
  ASSERT_EQ(words->stickers().size(), 5u);
  EXPECT_EQ(words->stickers().back()->tag(), 109);
  EXPECT_EQ(words->stickers().back()->wordsTextString(), "keep me");
  // After a tap on the free area a new sticker has the default text again.
  words->handleTap();
  words->removeImageAndWordsView(words->stickers()[0].get());
  words->wordsButtonTapped(words->templateButtons()[1].get());
  hostUI->wait(0.3);
  EXPECT_EQ(words->stickers().back()->wordsTextString(), "点击修改文本");
}

TEST_F(ToolScreen, LeavingSwapsTheListAndReEntryRestoresOnlyWhatWasLeft) {
  launch();
  editor->onWords(editor->wordsButton().get());
  settle();
  auto words = editor->wordsViewController();
  for (int n : {1, 5}) {
    words->wordsButtonTapped(words->templateButtons()[static_cast<size_t>(n)].get());
    hostUI->wait(0.3);
    words->handleTap();
  }
  auto stickers = words->stickers();
  ASSERT_EQ(stickers.size(), 2u);
  stickers[1]->setCenter(CGPointMake(60, 40));
  words->exitWords(false);
  auto model = wordsModel();
  WordsStickerListPtr first = model->imageAndWordsArray();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ(CGPointFromString((*first)[1].imageCenter), CGPointMake(60, 40));
  // Leaving again writes a new list; the one a render took stays as it was.
  stickers[1]->setCenter(CGPointMake(70, 50));
  words->exitWords(false);
  EXPECT_NE(model->imageAndWordsArray(), first);
  EXPECT_EQ(CGPointFromString((*first)[1].imageCenter), CGPointMake(60, 40));

  // Records rewritten while the tool was closed come back; a shorter list leaves the rest alone.
  WordsStickerList shorter{(*model->imageAndWordsArray())[0]};
  shorter[0].imageCenter = NSStringFromCGPoint(CGPointMake(20, 30));
  shorter[0].wordsViewTransform = NSStringFromCGAffineTransform(CGAffineTransformMakeScale(-1, 1));
  shorter[0].rotateOrientationChanged = 1;
  model->setImageAndWordsArray(shorter);
  words->enterWords();
  EXPECT_EQ(stickers[0]->center(), CGPointMake(20, 30));
  EXPECT_TRUE(stickers[0]->orientationChanged());
  EXPECT_EQ(stickers[0]->transform(), CGAffineTransformMakeScale(-1, 1));
  EXPECT_EQ(stickers[1]->center(), CGPointMake(70, 50));
  // A late entry without leaving in between (a preview arriving after stickers were moved)
  // keeps the stickers where they are on screen.
  stickers[0]->setCenter(CGPointMake(150, 100));
  words->wordsButtonTapped(words->templateButtons()[3].get());
  hostUI->wait(0.3);
  words->enterWords();
  EXPECT_EQ(stickers[0]->center(), CGPointMake(150, 100));
  EXPECT_EQ(words->stickers().size(), 3u);

  // The mirrored sticker takes a two-finger turn with the opposite sign, so on screen it still
  // turns the way the fingers do.
  words->handleTap();
  words->wordsViewContainerView()->bringSubviewToFront(stickers[0]);  // above the newer one
  settle();
  const CGPoint at = words->wordsViewContainerView()->convertPoint(stickers[0]->center(), nullptr);
  hostUI->pinch(at, 50, 50, 0, 0.3, 0.3, 5);
  hostUI->wait(0.05);
  const CGAffineTransform want = CGAffineTransformRotate(CGAffineTransformMakeScale(-1, 1), -0.3);
  const CGAffineTransform got = stickers[0]->transform();
  EXPECT_NEAR(got.a, want.a, 1e-6);
  EXPECT_NEAR(got.b, want.b, 1e-6);
  EXPECT_NEAR(got.c, want.c, 1e-6);
  EXPECT_NEAR(got.d, want.d, 1e-6);
}

TEST_F(ToolScreen, StickersAreInTheSavedPixels) {
  launch();
  editor->onWords(editor->wordsButton().get());
  settle();
  auto words = editor->wordsViewController();
  tap(words->templateButtons()[0]);  // a white label, 100 x 20 points in the middle
  settle();
  // Going to another tool hands the stickers to the words model and renders them.
  editor->onFX(editor->fxButton().get());
  settle();
  EXPECT_FALSE(editor->hasEnterWords());
  ASSERT_TRUE(wordsModel()->imageAndWordsArray());
  auto record = editor->fetchSaveImage();
  ASSERT_TRUE(record);
  auto saved = record->fullImage();
  ASSERT_EQ(saved->CGImage()->width(), 1200);
  // The label covers (100, 102.5)-(200, 122.5) points, 4 pixels each; right of its text the checkerboard is gone.
  EXPECT_LT(contrast(saved, 776, 444, 6), 2);
  EXPECT_GT(contrast(source, 776, 444, 6), 10);
  // Far from it the photo is as it was.
  EXPECT_NEAR(contrast(saved, 100, 100, 30), contrast(source, 100, 100, 30), 1);
}

// The words panel is a text view like any other: every edit goes by whole characters, and what the
// panel holds when OK is tapped is the sticker's text, drawn and kept through leaving the tool.
TEST_F(ToolScreen, TheWordsPanelEditsByWholeCharactersAndTheStickerKeepsWhatWasTyped) {
  launch();
  editor->onWords(editor->wordsButton().get());
  settle();
  auto words = editor->wordsViewController();
  tap(words->templateButtons()[3]);
  settle();
  ASSERT_EQ(words->stickers().size(), 1u);
  auto sticker = words->stickers()[0];
  auto picture = sticker->viewWithTag(ImageAndWordsView::kPictureTag);
  for (const auto& c : textedit::cases()) {
    tap(picture);
    hostUI->wait(0.3);
    ASSERT_TRUE(words->textView()->isFirstResponder());
    hostUI->pressKey(HeadlessHost::Key::Backspace);  // the panel opens with all its text selected
    ASSERT_EQ(words->textView()->text(), "");
    textedit::run(*hostUI, *words->textView(), c);
    tap(words->okButton());
    hostUI->wait(0.3);
    EXPECT_EQ(sticker->wordsTextString(), c.text) << c.name;
  }
  // The last text stays the sticker's through leaving and entering the tool.
  editor->onFX(editor->fxButton().get());
  settle();
  ASSERT_TRUE(wordsModel()->imageAndWordsArray());
  editor->onWords(editor->wordsButton().get());
  settle();
  ASSERT_EQ(words->stickers().size(), 1u);
  EXPECT_EQ(words->stickers()[0]->wordsTextString(), textedit::cases().back().text);
}

// A long word in the cloud sticker was fitted at a size where it broke over lines, and Pango drew a
// hyphen at each break. It is shrunk until it is whole on its line, and no line of it, nor of a
// long address, is drawn wider than its own letters.
TEST_F(ToolScreen, ALongWordInTheCloudStickerIsShrunkWholeAndNoHyphenIsDrawn) {
  launch();
  editor->onWords(editor->wordsButton().get());
  settle();
  auto words = editor->wordsViewController();
  tap(words->templateButtons()[3]);
  settle();
  auto sticker = words->stickers()[0];
  auto picture = sticker->viewWithTag(ImageAndWordsView::kPictureTag);
  // The cloud's text rectangle in the sticker picture: a third of its 223 x 102 template points in
  // canvas points, drawn at 0.75 of the 4 full-size pixels a canvas point is here.
  const CGSize T = CGSizeMake(223.0 / 3 * 0.75 * 4, 102.0 / 3 * 0.75 * 4);
  for (const std::string text : {"Geburtstagsüberraschungsparty", "Geburtstagsüberraschungsparty 👍🏽👨‍👩‍👧‍👦🇩🇪", "https://www.example.com/abcdefghijklmnopqrstuvw/xyz"}) {
    SCOPED_TRACE(text);
    tap(picture);
    hostUI->wait(0.3);
    hostUI->type("\b" + text);
    tap(words->okButton());
    hostUI->wait(0.3);
    ASSERT_EQ(sticker->wordsTextString(), text);
    const double e = imageAndWordsFontSize(text, T);
    TextStyle style;
    style.font = UIFont::fontWithName("Helvetica", e);
    style.alignment = NSTextAlignmentCenter;
    EXPECT_FALSE(wrapsInsideWord(text, style, T.width)) << e;
    for (const auto& line : texttest::textLines(text, style.font, T.width)) {
      std::string piece = text.substr(line.begin, line.end - line.begin);
      while (!piece.empty() && piece.back() == ' ') piece.pop_back();  // a wrapped line's space is not drawn
      EXPECT_NEAR(line.width, sizeWithFont(piece, style.font).width, 1.0) << piece;
    }
  }
  // The fit that counts height and width alone breaks the word, at a larger size.
  const std::string word = "Geburtstagsüberraschungsparty";
  TextStyle plain;
  const double loose = imageAndWordsFontSize(
      [&](double size) {
        plain.font = UIFont::systemFontOfSize(size);
        return measureText(word, plain, CGSizeMake(T.width, 2000));
      },
      T);
  EXPECT_GT(loose, imageAndWordsFontSize(word, T));
  plain.font = UIFont::systemFontOfSize(loose);
  EXPECT_TRUE(wrapsInsideWord(word, plain, T.width));
}

TEST(EditorToolInterfaceFiles, BothScreensLoadWithTheirGuideAndBars) {
  for (bool tall : {true, false}) {
    const double H = tall ? 399 : 313;
    auto aperture = std::make_shared<BigApertureViewController>(BigApertureViewController::nibNameForScreen(tall));
    ASSERT_TRUE(aperture->view()) << tall;
    EXPECT_EQ(aperture->tShiftImageView()->bounds().size, CGSizeMake(900, 3 * H));
    EXPECT_EQ(aperture->tShiftImageView()->center(), CGPointMake(150, H / 2));
    EXPECT_TRUE(aperture->bigApertureToolView());
    EXPECT_TRUE(aperture->blurButton(3)->selected());
    EXPECT_TRUE(aperture->circleButton()->selected());
    EXPECT_EQ(aperture->circleSliderView()->superview(), nullptr);  // comes in with a mode
    auto words = std::make_shared<WordsViewController>(WordsViewController::nibNameForScreen(tall));
    ASSERT_TRUE(words->view()) << tall;
    EXPECT_EQ(words->templateButtons().size(), 15u);
    EXPECT_EQ(words->templateButtons()[14]->frame(), CGRectMake(858, 2, 57, 45));
    EXPECT_EQ(words->textAdditionalView()->bounds().size.height, tall ? 368 : 280);
    EXPECT_TRUE(words->templateButtons()[0]->imageForState(UIControlStateNormal));
    EXPECT_EQ(words->canvas()->subviews().size(), 1u);  // the stickers' container
  }
  EXPECT_NE(NSBundle::mainBundle().localizedStringForKey("TextLimit", "\x01missing"), "\x01missing");
  EXPECT_NE(NSBundle::mainBundle().localizedStringForKey("Applying Words", "\x01missing"), "\x01missing");
}

TEST_F(ToolScreen, SharingWithTheWordsToolOpenHandsTheStickersToTheModelFirst) {
  launch();
  editor->onWords(editor->wordsButton().get());
  settle();
  auto words = editor->wordsViewController();
  words->wordsButtonTapped(words->templateButtons()[6].get());
  hostUI->wait(0.3);
  ASSERT_EQ(words->stickers().size(), 1u);
  editor->onShareAndSave(editor->shareAndSaveButton().get());
  auto list = wordsModel()->imageAndWordsArray();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(CGRectFromString((*list)[0].imageRect).size, CGSizeMake(320.0 / 3, 32.0 / 3));
  EXPECT_FLOAT_EQ(wordsModel()->fullTypeScale(), 4.0f);
  EXPECT_FALSE(words->stickers()[0]->isSelected());  // leaving deselects
  ASSERT_TRUE(waitFor([&] { return editor->shareAndSaveButton()->userInteractionEnabled(); }));
  EXPECT_TRUE(editor->hasEnterWords());  // the tool is still open
}

TEST_F(ToolScreen, ToolsComeBackAsTheyWereLeft) {
  launch();
  // Big aperture: the focus stays where it was left on the same picture.
  editor->onBigAperture(editor->bigApertureButton().get());
  settle();
  auto tool = editor->bigApertureViewController();
  pan(windowPoint(tool->view(), CGPointMake(160, 207.5)), -50, 30);
  ASSERT_EQ(apertureModel()->circleCenterX(), 100);
  editor->onFX(editor->fxButton().get());
  settle();
  EXPECT_TRUE(tool->view()->hidden());
  editor->onBigAperture(editor->bigApertureButton().get());
  settle();
  EXPECT_FALSE(tool->view()->hidden());
  EXPECT_EQ(apertureModel()->circleCenterX(), 100);
  EXPECT_EQ(apertureModel()->circleCenterY(), 142);
  EXPECT_EQ(tool->tShiftImageView()->center(), CGPointMake(100, 229));  // from the model's whole points
  EXPECT_FLOAT_EQ(apertureModel()->shiftAmount(), 0.008f);
  // With no blur set, coming back starts over without a slider panel.
  tap(tool->originalImageButton());
  settle();
  editor->onFX(editor->fxButton().get());
  settle();
  editor->onBigAperture(editor->bigApertureButton().get());
  settle();
  EXPECT_FLOAT_EQ(apertureModel()->shiftAmount(), -1.0f);
  EXPECT_EQ(apertureModel()->circleCenterX(), 150);
  EXPECT_EQ(tool->circleSliderView()->superview(), nullptr);
  EXPECT_EQ(tool->lineSliderView()->superview(), nullptr);

  // Words: a sticker left selected comes back unselected, where it was.
  editor->onWords(editor->wordsButton().get());
  settle();
  auto words = editor->wordsViewController();
  words->wordsButtonTapped(words->templateButtons()[8].get());
  hostUI->wait(0.3);
  ASSERT_EQ(words->stickers().size(), 1u);
  words->stickers()[0]->setCenter(CGPointMake(80, 60));
  editor->onFX(editor->fxButton().get());
  settle();
  EXPECT_TRUE(words->view()->hidden());
  EXPECT_FALSE(editor->imageCanvas()->hidden());
  editor->onWords(editor->wordsButton().get());
  settle();
  ASSERT_EQ(words->stickers().size(), 1u);
  EXPECT_FALSE(words->stickers()[0]->isSelected());
  EXPECT_EQ(words->stickers()[0]->center(), CGPointMake(80, 60));
  EXPECT_EQ(words->currentSelectedButtonTag(), -1);
  EXPECT_FALSE(words->view()->hidden());
}

TEST_F(ToolScreen, ALatePreviewKeepsTheStickersOnScreen) {
  launch();
  editor->onWords(editor->wordsButton().get());
  settle();
  auto words = editor->wordsViewController();
  // An earlier visit left one record in the model.
  words->wordsButtonTapped(words->templateButtons()[2].get());
  hostUI->wait(0.3);
  editor->onFX(editor->fxButton().get());
  settle();
  editor->onWords(editor->wordsButton().get());
  settle();
  words->stickers()[0]->setCenter(CGPointMake(40, 40));
  words->wordsButtonTapped(words->templateButtons()[5].get());
  hostUI->wait(0.3);
  words->stickers()[1]->setCenter(CGPointMake(200, 150));
  // A preview that was asked for before the words tool opened arrives now.
  editor->updatePreviewImage(editor->previewImage());
  hostUI->wait(0.3);
  ASSERT_EQ(words->stickers().size(), 2u);
  EXPECT_EQ(words->stickers()[0]->center(), CGPointMake(40, 40));
  EXPECT_EQ(words->stickers()[1]->center(), CGPointMake(200, 150));
  EXPECT_TRUE(editor->imageCanvas()->hidden());
  EXPECT_FALSE(words->view()->hidden());
}

}  // namespace words_aperture_test_cases
