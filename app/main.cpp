/*
 * Passes the command line to quorvane_main, whose result becomes the exit status.
 */
#include "app.h"

int main(int argc, char** argv) { return qv::quorvane_main(argc, argv); }
