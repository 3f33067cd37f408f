// A report header that reaches across into the recording beside it: refused too.
#pragma once
#include "records/station/store.h"
#include "records/recording/session.h"
