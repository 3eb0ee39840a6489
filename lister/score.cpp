#include "lister/lister.h"
