#ifndef FRM_ENV_SCANBENCH_H
#define FRM_ENV_SCANBENCH_H

// scanbench: the engineering tool for switch boards (command reader,
// parser, commands). Single-threaded, inside the client library's loop.
int scanbench_main(int argc, char** argv);
// Parses one command line (at most 200 characters) into the parse results
// and returns its command number, without running it (the fuzz target).
int scanbench_parse(const char* line);

#endif
