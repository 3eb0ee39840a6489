// mtxdis: lists a Standard MIDI File as MIDI text. The program lives in
// lister/driver.cpp so that tests can run it in-process.
#include "lister/lister.h"

int main(int c, char** v) { return mtxdis_main(c, v); }
