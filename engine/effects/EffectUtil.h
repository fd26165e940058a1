#pragma once
// Public entry of the effect engine: the effect table and the script interpreter `fx`.
//
// Picture-loader contract (every look and the frame handler rely on it):
//   IplImage* load(_EffectType kind, const char* name, void* user)
//   - returns a NEW engine image (8-bit, 4 channels, bytes A, R, G, B) that the caller of `load`
//     owns, or NULL when it has no such picture. `fx` releases every returned picture with
//     cvReleaseImage once the step that asked for it is done.
//   - `name` is the picture word exactly as the script or frame description gives it
//     ("Texturize2_1.jpg", "vtg.png", "FF25_a_0.png", "NULL" where a command loads it always).
//   - `user` is handed on unchanged from `fx`.
// Pictures that reach a look may still be unusable (NULL, zero-size, not 4 channels): see
// effect_common.h for the check every look makes before it samples one.
#include <opencv2/core/types_c.h>

#include <string>
#include <vector>

// The render region (whole picture, offset of the destination inside it, whole size).
// Defined by the pixel pipeline library; looks only pass it on or read it there.
struct _Position;

extern "C" {

// The kind of picture `fx` asks its loader for.
typedef enum _EffectType {
  EffectTypeTexture = 0,   // texture or overlay picture of a script step
  EffectTypeVignette = 1,  // the vignette mask of the vignette step
  EffectTypeFrame = 2,     // a frame picture, a frame piece or a composite tile
} _EffectType;

typedef IplImage* (*FXLoadFunc)(_EffectType kind, const char* name, void* user);

// Runs effect `index` (0..152; negative or above 152: no script) from src into dst (same size,
// may be the same image), then the vignette picture named `vignette` (NULL: none), then the
// frame `frameSpec` (NULL: none). `pos` is the render region or NULL for the whole image.
// Never throws; a step that cannot run leaves the picture as the previous step made it.
void fx(IplImage* src, IplImage* dst, int index, const char* vignette, const char* frameSpec,
        FXLoadFunc load, _Position* pos, void* user);

}  // extern "C"

// The effect table: 153 scripts in effect-id order, built anew for every call.
std::vector<std::string> make_menu();

// Number of scripts in the table (ids 0 .. kEffectCount - 1).
constexpr int kEffectCount = 153;
