// compile_track: one track body of the text, time prefixes to delta times.
// The statements after the time prefix are compiled by statements.cpp.
#pragma once
#include <cstdint>

// Absolute time in ticks of the event line being compiled.
extern int32_t event_time;

// The writer's track callback: reads "MTrk" ... "TrkEnd" and returns 1. The
// end of input inside the track ends the run ("Unexpected EOF", status 1).
int compile_track(uint16_t track);

void track_reset();
