/*
 * Passes the command line on and returns the run's status as exit code.
 */
#include "driver/extract.h"

int main(int argc, char** argv) {
    return runExtraction(argc, argv);
}
