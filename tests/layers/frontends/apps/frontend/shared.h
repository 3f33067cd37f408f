// A shared header that reaches up into a front end.
#include "driver.h"
