// The display program of an unattended parking gate: a full-screen page that
// the parking controller drives over HTTP.
#include "program/program.h"

int main() { kestrova::runProgram(); }
