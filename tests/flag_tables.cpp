// FLAG TABLE. Prints the programs' flag tables for the script tests, so that what they
// check of the completion and the manual pages comes from the tables too:
//   mtxdis <letters of each row>...    (the first letter is the one offered)
//   mtxasm <letters of each row>...
//   mtxbatch <its own options as completion offers them>...
#include <cstdio>
#include <span>
#include <string>

#include "batch/options.h"
#include "compiler/arguments.h"
#include "lister/arguments.h"

namespace {

void print_rows(const program_usage& usage) {
  std::printf("%s", usage.program);
  for (const flag_row& r : usage.flags) std::printf(" %s", r.letters);
  std::printf("\n");
}

}  // namespace

int main() {
  print_rows(mtxdis_usage);
  print_rows(mtxasm_usage);
  std::printf("mtxbatch");
  for (const std::string& w : own_option_words()) std::printf(" %s", w.c_str());
  std::printf("\n");
  return 0;
}
