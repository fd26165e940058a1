#pragma once
// What the collage screen's own files (CollageViewController*.cpp) share; no other screen includes it.
#include <memory>
#include <string>

#include "platform/ui/view.h"

class AppDelegate;

namespace collage {

// The template and free canvases, in points.
inline constexpr double kCanvasW = 248, kCanvasH = 308;
// Seconds of the screen's fades and slides.
inline constexpr double kFade = 0.3;

std::shared_ptr<AppDelegate> app();
void playNormalSound();
platform::UIWindow* keyWindow();
std::string format(const char* fmt, int value);
void moveY(const std::shared_ptr<platform::UIView>& v, double y);

// Paging through a mode's layouts wraps around at both ends (indices count from 1).
inline int stepBack(int index, int count) { return index == 1 ? count : index - 1; }
inline int stepOn(int index, int count) { return index == count ? 1 : index + 1; }

}  // namespace collage
