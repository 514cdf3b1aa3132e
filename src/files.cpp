/*
 * Defines the shared options; writeConfig() returns 0, the other functions do nothing.
 */
#include "files.h"

config_struct options_file;

void checkAndCreateHomeDir() {}
void readConfig() {}
int writeConfig() { return 0; }
void PleaseExit() {}
