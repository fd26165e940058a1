// Twenty tone-curve grades: one curve per channel, turned into a table per call and looked up
// pixel by pixel. All presets share one pipeline; the table is a run-time parameter.
#include "engine/effects/looks_pipeline.h"

namespace {

using namespace looks;

using Preset = pr::PRLTCurve (*)();

// Control points (x, y) in 0..255, red, green, blue.
const Preset kPresets[20] = {
    &Curves<Cv<P<0, 0>, P<117, 95>, P<155, 171>, P<179, 225>, P<255, 255>>,
            Cv<P<0, 0>, P<94, 66>, P<155, 176>, P<255, 255>>, Cv<P<0, 0>, P<48, 59>, P<141, 130>, P<255, 224>>>::get,
    &Curves<Cv<P<0, 0>, P<69, 63>, P<105, 138>, P<151, 222>, P<255, 255>>,
            Cv<P<0, 0>, P<67, 51>, P<135, 191>, P<255, 255>>, Cv<P<0, 0>, P<86, 76>, P<150, 212>, P<255, 255>>>::get,
    &Curves<Cv<P<0, 0>, P<43, 77>, P<56, 104>, P<100, 166>, P<255, 255>>, Cv<P<0, 0>, P<35, 53>, P<255, 255>>,
            Cv<P<0, 0>, P<110, 123>, P<255, 212>>>::get,
    &Curves<Cv<P<0, 0>, P<35, 71>, P<153, 197>, P<255, 255>>, Cv<P<0, 15>, P<16, 36>, P<109, 132>, P<255, 255>>,
            Cv<P<0, 23>, P<181, 194>, P<255, 230>>>::get,
    &Curves<Cv<P<15, 0>, P<92, 133>, P<255, 234>>, Cv<P<0, 20>, P<105, 128>, P<255, 255>>,
            Cv<P<0, 0>, P<120, 132>, P<255, 214>>>::get,
    &Curves<Cv<P<0, 4>, P<255, 244>>, Cv<P<0, 0>, P<255, 255>>, Cv<P<0, 84>, P<255, 194>>>::get,
    &Curves<Cv<P<33, 0>, P<104, 76>, P<167, 168>, P<218, 255>>, Cv<P<30, 0>, P<112, 71>, P<174, 189>, P<234, 255>>,
            Cv<P<8, 30>, P<160, 122>, P<233, 255>>>::get,
    &Curves<Cv<P<0, 23>, P<105, 147>, P<255, 255>>, Cv<P<14, 18>, P<76, 84>, P<170, 186>, P<255, 230>>,
            Cv<P<26, 25>, P<98, 101>, P<255, 204>>>::get,
    &Curves<Cv<P<35, 43>, P<159, 194>, P<255, 255>>, Cv<P<0, 26>, P<141, 157>, P<255, 218>>,
            Cv<P<0, 81>, P<255, 145>>>::get,
    &Curves<Cv<P<15, 40>, P<118, 153>, P<219, 255>>, Cv<P<13, 0>, P<72, 59>, P<154, 176>, P<237, 255>>,
            Cv<P<15, 0>, P<82, 69>, P<163, 179>, P<255, 255>>>::get,
    &Curves<Cv<P<43, 0>, P<166, 207>, P<255, 255>>, Cv<P<33, 0>, P<102, 78>, P<162, 179>, P<255, 239>>,
            Cv<P<28, 0>, P<107, 88>, P<166, 178>, P<255, 255>>>::get,
    &Curves<Cv<P<0, 36>, P<87, 100>, P<163, 179>, P<255, 255>>, Cv<P<0, 0>, P<77, 74>, P<163, 186>, P<255, 255>>,
            Cv<P<21, 30>, P<255, 235>>>::get,
    &Curves<Cv<P<33, 10>, P<255, 255>>, Cv<P<0, 15>, P<86, 94>, P<171, 194>, P<255, 255>>,
            Cv<P<0, 20>, P<255, 235>>>::get,
    &Curves<Cv<P<0, 31>, P<106, 121>, P<255, 196>>, Cv<P<0, 11>, P<64, 95>, P<132, 140>, P<255, 229>>,
            Cv<P<0, 0>, P<157, 156>, P<255, 210>>>::get,
    &Curves<Cv<P<20, 0>, P<150, 109>, P<255, 255>>, Cv<P<30, 0>, P<97, 92>, P<163, 172>, P<255, 255>>,
            Cv<P<0, 0>, P<240, 255>>>::get,
    &Curves<Cv<P<48, 56>, P<82, 129>, P<130, 206>, P<214, 255>>, Cv<P<7, 37>, P<64, 111>, P<140, 190>, P<232, 220>>,
            Cv<P<2, 97>, P<114, 153>, P<229, 172>>>::get,
    &Curves<Cv<P<39, 0>, P<93, 61>, P<130, 136>, P<162, 193>, P<208, 255>>,
            Cv<P<41, 0>, P<92, 61>, P<128, 133>, P<164, 197>, P<200, 250>>,
            Cv<P<0, 23>, P<125, 127>, P<255, 230>>>::get,
    &Curves<Cv<P<40, 162>, P<108, 186>, P<142, 208>, P<193, 227>, P<239, 249>>,
            Cv<P<13, 7>, P<72, 87>, P<124, 150>, P<197, 206>, P<255, 255>>,
            Cv<P<8, 22>, P<57, 97>, P<112, 147>, P<184, 204>, P<255, 222>>>::get,
    &Curves<Cv<P<18, 0>, P<67, 63>, P<104, 152>, P<128, 255>>, Cv<P<23, 4>, P<87, 106>, P<132, 251>>,
            Cv<P<17, 0>, P<67, 63>, P<108, 174>, P<128, 251>>>::get,
    &Curves<Cv<P<5, 49>, P<85, 173>, P<184, 249>>, Cv<P<23, 35>, P<65, 76>, P<129, 145>, P<255, 199>>,
            Cv<P<74, 69>, P<158, 107>, P<255, 126>>>::get,
};

using Lomo2Pipeline = pr::ColorLookup<Src, pr::PRParam<1>>;

}  // namespace

// All the work, the region and the table included, sits inside the callable given to guarded, so
// nothing here reads src or position before guarded is entered. The lambda captures by reference,
// so it uses the caller's own pointers and n.
extern "C" void lomo2(const IplImage* src, IplImage* dst, int n, _Position* position) {
  guarded(src, dst, [&] {
    // The region is derived from src, not dst, and the same region then goes to runPipeline
    // together with dst, so both pictures have to share one coordinate system.
    const pr::PRROI roi = regionOf(position, src);
    // n counts from 1: n = 1 reads kPresets[0] and n = 20 reads kPresets[19]. Any other value,
    // such as 0, -3 or 21, gets kPresets[16], the same grade as n = 17. The bound 20 and the index
    // 16 are literals, so adding an entry means raising the bound, and inserting one shifts both
    // the public numbers and the fallback.
    const Preset preset = (n >= 1 && n <= 20) ? kPresets[n - 1] : kPresets[16];
    // Only the chosen preset's function is called, so the other nineteen grades cost nothing here.
    // The element order matters: the table is at index 1, the index Lomo2Pipeline names in
    // PRParam<1>, with src ahead of it at index 0. The tuple holds src as a plain pointer and does
    // not own it.
    boost::tuple<const IplImage*, pr::PRLookupTable> t(src, pr::make_table(preset()));
    // The pipeline type is the same for every n; only the table inside t differs. A new grade
    // therefore needs a new row of control points but no new pipeline type.
    runPipeline<Lomo2Pipeline>(t, dst, roi);
  });
}
