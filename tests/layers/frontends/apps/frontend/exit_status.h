// A header every front end may use.
#pragma once
