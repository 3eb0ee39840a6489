// mtxasm: compiles MIDI text into a Standard MIDI File. All of the program is
// mtxasm_main, so that tests and fuzzers can run it in-process.
#include "compiler/compiler.h"
#include "cli/fail.h"

int main(int argc, char** argv) { mf_exit(mtxasm_main(argc, argv)); }
