// The chat-entry command language.
#include "helper_func.h"
