#include "gtk_fixture.h"
