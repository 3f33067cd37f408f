// A model header: the bottom wing; the core's headers are outside the tree.
#pragma once
#include "gauge/link.h"
