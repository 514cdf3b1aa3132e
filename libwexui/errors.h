// errors.h - the library's last-error number and the text of each number.
#pragma once

#include <atomic>

// Number of the last error; 0 after Init.  Written by whichever thread fails.
extern std::atomic<int> error_nr;

// Indexed by error_nr.
extern const char *const error_descriptions[15];
