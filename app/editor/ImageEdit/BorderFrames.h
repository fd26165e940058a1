#pragma once
// The border tool's frames, one a button in button order: the description the tool hands to its
// model ("type,width,...,name"; "" for no frame). The picture generator draws each button's
// thumbnail from the same list, so a button always shows the frame it applies.
namespace border_frames {

inline constexpr int kCount = 20;

inline constexpr const char* kDescriptions[kCount] = {
    "",
    "1,0.05,F33.png",
    "1,0.05,F32.png",
    "2,0.035,F4",
    "2,0.07,F12",
    "3,0.07,FF20",
    "3,0.07,FF19",
    "2,0.07,F3",
    "1,0.05,F30.png",
    "2,0.375,F38",
    "3,0.07,FF3",
    "3,0.12,FF4",
    "5,0.09,0,100,0,FF25_a",
    "5,0.05,0,100,0,FF24_a",
    "3,0.07,FF14",
    "3,0.06,FF12",
    "3,0.118,FF11",
    "3,0.06,FF13",
    "3,0.08,FF2",
    "3,0.09,FF9",
};

}  // namespace border_frames
