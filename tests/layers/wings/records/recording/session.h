// A recording header, which may include the wings below it.
#pragma once
#include "records/model/record.h"
#include "records/station/store.h"
