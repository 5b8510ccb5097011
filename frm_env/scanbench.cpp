#include "scanbench.h"
int scanbench_main(int, char**) { return 0; }
