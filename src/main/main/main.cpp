/*
 * Passes the command line to app_main and returns its status.
 */
#include "app_main.h"

int main(int argc, char** argv) {
    return app_main(argc, argv);
}
