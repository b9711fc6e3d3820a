/*
 * Passes the command-line arguments to runProgram and returns its exit status.
 */
#include "app/dispatch.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  return qpd::runProgram(qpd::process::arguments(argc, argv));
}
