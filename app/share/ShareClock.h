#pragma once
// "Now" for the token expiry arithmetic: the system time in seconds since 1970 unless a source
// was set (tests set a clock of their own; the app may point it at the platform's clock).
#include <functional>

// Seconds since 1970 (UTC), with the fraction; callers cut it to whole seconds.
double shareNowTime();
// Replaces the source of shareNowTime(); an empty function brings back the system time.
void setShareNowTimeSource(std::function<double()> source);
