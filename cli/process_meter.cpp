// TRANSITION: the process-wide meter of the lister (smf/meter.h), outside the
// library until the lister keeps its own.
#include "smf/meter.h"

meter process_meter;
