// Program entry.
#include "run/driver.h"

int main(int argc, char** argv) { return runQuorvant(argc, argv); }
