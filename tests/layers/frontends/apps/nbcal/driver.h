// A front end using the shared folder.
#include "exit_status.h"
