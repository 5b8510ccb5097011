/*
 * Hands the command line to `tagsiftMain` and returns its exit code.
 */
#include "Tagsift.h"

int main(int argc, char** argv) { return tagsiftMain(argc, argv); }
