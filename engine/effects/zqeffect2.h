#pragma once
// Entry points of the named looks that `fx` runs through its command table: colour effects,
// the classic byte filters, multi-texture and texture looks, black-and-white looks, monochrome
// toning, grain with its Gaussian helpers, the beattle, johnny, glimmer and kailani filters,
// texture-graded looks, lomo2 and color2.
//
// Every look takes engine images of 8 bits and four bytes a pixel in memory order A, R, G, B;
// source and destination have the same size and may be the same image. A variant number outside
// a look's range selects a fixed default or draws nothing, as each look documents.
#include <opencv2/core/core_c.h>

#include "engine/effects/EffectUtil.h"

extern "C" {

// ---- classic byte filters -------------------------------------------------------------------

// Relief. Light height h = 16384 / max(1, strength). colorMode non-zero shades the source's
// colours, zero gives a grey relief. 8-bit and 16-bit images; src may be dst. Pictures narrower
// or lower than 3 pixels have no inner pixels and are copied unchanged.
void emboss(const IplImage* src, IplImage* dst, float strength, int colorMode);

// Two-colour halftone of src into dst (dot screen of 80 periods); colours are 0..255 bytes.
void halftone_color(const IplImage* src, IplImage* dst, unsigned lightR, unsigned lightG,
                    unsigned lightB, unsigned darkR, unsigned darkG, unsigned darkB);
// The halftone screen laid over the colour picture in soft light.
void _scanline(IplImage* src, IplImage* dst, bool dots, bool lineBlur);

// Diagonal five-stop colour gradient in soft light over the 70 % desaturated picture.
void color_gradient(const IplImage* src, IplImage* dst, unsigned int (*stops)[3]);
void colorGradient_gr(const IplImage* src, IplImage* dst);
void colorGradient_by(const IplImage* src, IplImage* dst);

// Sepia in place on packed pixels (single precision); returns 0. The last argument is unused.
int iphone_sepia_engine(unsigned char* data, int rowPadding, int width, int height,
                        int bytesPerPixel, int channelOffset, int unused);
// Sepia in place on img (double precision); the first argument is unused.
void classic(IplImage* unused, IplImage* img);

// ---- colour effects -------------------------------------------------------------------------

// Preset 1..15 of the colour effects (any other type renders the neutral defaults); the region
// is ignored. Returns 1.
int ColorEffect(const IplImage* src, IplImage* dst, int type, _Position* pos);

// ---- Gaussian helpers -----------------------------------------------------------------------

// dst := Gaussian blur of src (all four bytes), sigma in pixels; dst may be src.
void GaussBlur(const IplImage* src, IplImage* dst, float sigma);
// dst := src - blur + 128 limited to 0..255, then 255 - v when invert; dst may be src.
void GaussContractReserve(const IplImage* src, IplImage* dst, float sigma, bool invert);

// ---- monochrome toning and grain ------------------------------------------------------------

// n 2..9 runs new_wb2..new_wb9, any other n new_wb1.
void new_wb(const IplImage* src, IplImage* dst, int n, _Position* pos);
// n 2 and 3 run new_ns2 and new_ns3, any other n new_ns1. A NULL grain picture skips its overlay.
void noise(const IplImage* src, IplImage* dst, const IplImage* pic, int n, _Position* pos);
// n 1..4 run new_ns_d1..new_ns_d4; any other n leaves dst as it was.
void noise_d(const IplImage* src, IplImage* dst, const IplImage* pic1, const IplImage* pic2,
             int n, _Position* pos);

// ---- pipeline looks -------------------------------------------------------------------------

// n 1..5; any other n leaves dst as it was. pictures: array in script order.
int muti_texture(const IplImage* src, IplImage* dst, IplImage** pictures, unsigned int n,
                 _Position* pos);
// n 1..11 (12 and 13 render as 11); any other n leaves dst as it was.
int texture(const IplImage* src, IplImage* dst, const IplImage* picture, unsigned int n,
            _Position* pos);
// Contrast-stretched grey; n 1 adds a darkened border.
void bw_color(const IplImage* src, IplImage* dst, int n, _Position* pos);
// Texture overlaid on the stretched grey; n 1 and 2 (the same); other n leave dst as it was.
int bw_texture(const IplImage* src, IplImage* dst, const IplImage* texture, int n,
               _Position* pos);
// Toned monochrome through three curves; n 1 and 2; other n leave dst as it was.
int baw(const IplImage* src, IplImage* dst, int n, _Position* pos);

// n 1 blaky, 3 gina, 4 floaty, 5 monochrome, every other n blank.
int beattle_filter(const IplImage* src, const IplImage* p1, const IplImage* p2,
                   const IplImage* p3, IplImage* dst, int n, _Position* position);
// n 1 blacky, 2 blank, 3 monochrome; other n draw nothing.
int johnny_filter(const IplImage* src, const IplImage* p1, const IplImage* p2,
                  const IplImage* p3, IplImage* dst, int n, _Position* position);
// n 1 gina, 2 slide, 3 freddie, 4 kodat; other n draw nothing.
int glimmer_filter(const IplImage* src, const IplImage* p1, const IplImage* p2,
                   const IplImage* p3, IplImage* dst, int n, _Position* position);
// n 2 kodak, 3 slide, 4 monochrome, 5 floaty, every other n blank.
void kailani_filter(const IplImage* src, const IplImage* p1, const IplImage* p2, IplImage* dst,
                    int n, _Position* position);
// n 1..8 (n outside 1..8 renders as 5).
int texture3(const IplImage* src, IplImage* dst, const IplImage* texture, int n,
             _Position* pos);
// Tone-curve presets 1..20; any other n renders preset 17.
void lomo2(const IplImage* src, IplImage* dst, int n, _Position* position);
// Colour grades 1..13; any other n renders grade 10.
int color2(const IplImage* src, IplImage* dst, int n, _Position* position);

}  // extern "C"

// Modulates a one-channel 8-bit image in place with a sine screen of `periods` periods across
// the longer side (dots: a dot grid, else horizontal lines) and returns the level stretch of
// the result: low level and a Q23 scale (0 when the screened picture has no spread).
void halftone(IplImage* grey, int periods, int& low, int& scale, bool dots, bool lineBlur);
