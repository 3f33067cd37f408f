// A front end using another front end.
#include "driver.h"
#include "exit_status.h"
#include "records/model/record.h"
