#ifndef FRM_ENV_SCANBENCH_H
#define FRM_ENV_SCANBENCH_H
int scanbench_main(int argc, char** argv);
#endif
