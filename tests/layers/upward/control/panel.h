// A control header, which may include the layers below it.
#pragma once
#include "gauge/link.h"
#include "platform/clock.h"
