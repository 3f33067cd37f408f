// A gauge header that reaches up into the control: the include the check must refuse.
#pragma once
#include "platform/clock.h"
#include "control/panel.h"
