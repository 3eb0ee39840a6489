// TRANSITION: the process-wide meter of the programs not yet converted
// (smf/meter.h), kept out of the library, which holds no writable data.
#include "smf/meter.h"

meter process_meter;
