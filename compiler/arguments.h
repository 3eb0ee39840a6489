// mtxasm's flag table and --help text (smf/usage.h), for the tests and
// tools that print the tables.
#pragma once
#include "smf/usage.h"

extern const program_usage mtxasm_usage;
