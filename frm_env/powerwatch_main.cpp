// powerwatch: logs the power events of every frame reachable through palund.
#include "bpa.h"

int main(int argc, char** argv) { return powerwatch_main(argc, argv); }
