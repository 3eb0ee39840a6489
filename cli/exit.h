// The one way the programs end a run: an output not yet committed is
// discarded first, so that no end of a run leaves a partial file.
#pragma once

// Discards an SMF output not yet committed (cli/streams.h), then exits.
[[noreturn]] void mf_exit(int status);
