/*
 * Passes the command line to Entry, whose result becomes the exit code.
 */
#include "apps/pair-prompt/Entry.h"

int main(int argc, char** argv) { return PairPrompt::Entry(argc, argv); }
