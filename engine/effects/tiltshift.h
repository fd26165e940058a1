#pragma once
// Tilt-shift blur: a blur pyramid built once per picture, then renders that keep a round spot or
// a straight band sharp. Images are 8-bit with 3 channels.
#include <opencv2/core/types_c.h>

struct _Position;

extern "C" {

typedef void* (*ShiftAllocFunc)(long size, void* user);
typedef void (*ShiftFreeFunc)(void* block, void* user);

struct ShiftData;

// Builds the pyramid of source (8-bit, 3 channels). NULL when the source is unusable or memory
// runs out.
ShiftData* doShiftStart(const IplImage* source, ShiftAllocFunc alloc, ShiftFreeFunc release);

// Sharp within radius1 of (cx, cy), strongest blur `amount` from radius2 on.
void AppplyShiftRound(ShiftData* handle, IplImage* dst, float amount, int cx, int cy, int radius1,
                      int radius2, _Position* region, int keepSource, ShiftAllocFunc alloc,
                      ShiftFreeFunc release);

// Sharp within radius1 of the line through p1 and p2.
void AppplyShiftLine(ShiftData* handle, IplImage* dst, float amount, int p1x, int p1y, int p2x,
                     int p2y, int radius1, int radius2, _Position* region, int keepSource,
                     ShiftAllocFunc alloc, ShiftFreeFunc release);

// The whole picture at the strongest blur.
void AppplyShiftBlur(ShiftData* handle, IplImage* dst, float amount, _Position* region,
                     ShiftAllocFunc alloc, ShiftFreeFunc release);

void doShiftEnd(ShiftData* handle, ShiftAllocFunc alloc, ShiftFreeFunc release);

}  // extern "C"

// Inspection of a handle (tests and tools): the levels, the weight table, and the level range
// and top weight a render with `amount` uses.
int shiftLevelCount(const ShiftData* handle);
const IplImage* shiftLevel(const ShiftData* handle, int j);
const unsigned short* shiftWeightEntry(const ShiftData* handle, int k);
void shiftTopLevel(const ShiftData* handle, float amount, int* L, int* T);
