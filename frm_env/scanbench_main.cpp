// scanbench: drives switch boards by hand through palund.
#include "scanbench.h"

int main(int argc, char** argv) { return scanbench_main(argc, argv); }
