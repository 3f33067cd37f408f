// A station header that reaches up into the recording: the include the check must refuse.
#pragma once
#include "records/model/record.h"
#include "records/recording/session.h"
