/*
 * Hands all work to tosvik::run, then exits with status zero.
 */
#include "shell/startup.hpp"

int main() {
  tosvik::run();
  return 0;
}
