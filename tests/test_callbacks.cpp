#include "engine_fixture.h"
#include "gtk_fixture.h"
