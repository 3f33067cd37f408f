// A platform header: the bottom layer.
#pragma once
