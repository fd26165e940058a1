#pragma once
// Which instruction-set paths the engines may take. Every routine with an AVX2 form keeps a
// portable form that gives the same bytes; the choice is made here, once for all of them, so a
// test can switch the vector forms off and hold the portable ones to the same output.
namespace pr {

// The processor runs AVX2 (with FMA when `fma`) and the vector paths are switched on.
bool use_avx2(bool fma = false);

// On by default. Off: every engine routine takes its portable path from the next call on.
void set_vector_paths(bool on);

}  // namespace pr
