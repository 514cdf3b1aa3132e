// Engine events in the front end.  Each event gets its small handler as the
// live program is built; until then the front end only starts and ends.
#include "helper_func.h"

void onEvent(WEXEVENT, void *, int) {}
